"""Times writing a 4 M-triangle mesh from NumPy arrays to a file through _ovelund_3mf.

Usage: python bench/bench_python_write.py [output path]  (default: a temporary file)
"""

import os
import sys
import tempfile
import time

import numpy as np

import _ovelund_3mf as o3

GRID = 1415  # 2 x 1414 x 1414 = 3,998,792 triangles on 2,002,225 vertices


def grid_arrays(n):
    xs, ys = np.meshgrid(np.arange(n, dtype=np.float32), np.arange(n, dtype=np.float32))
    zs = np.sin(xs * 0.01) * np.cos(ys * 0.01)
    vertices = np.ascontiguousarray(np.stack([xs, ys, zs], axis=-1).reshape(-1, 3), dtype=np.float32)
    idx = np.arange(n * n, dtype=np.uint32).reshape(n, n)
    a, b = idx[:-1, :-1].ravel(), idx[:-1, 1:].ravel()
    c, d = idx[1:, :-1].ravel(), idx[1:, 1:].ravel()
    triangles = np.ascontiguousarray(np.concatenate([np.stack([a, b, c], 1), np.stack([b, d, c], 1)]))
    return vertices, triangles


def main():
    vertices, triangles = grid_arrays(GRID)
    with tempfile.TemporaryDirectory() as scratch:
        path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(scratch, "bench.3mf")
        start = time.perf_counter()
        mesh = o3.Mesh.from_arrays(vertices, triangles)
        imported = time.perf_counter()
        builder = o3.DocumentBuilder()
        builder.add_build_item(builder.add_mesh_object("grid", mesh))
        doc = builder.build()
        built = time.perf_counter()
        o3.write_to_file(path, doc)
        written = time.perf_counter()
        size = os.path.getsize(path)
    print(f"triangles        {len(triangles):>12,}")
    print(f"vertices         {len(vertices):>12,}")
    print(f"from_arrays      {imported - start:>11.3f} s")
    print(f"build            {built - imported:>11.3f} s")
    print(f"write_to_file    {written - built:>11.3f} s")
    print(f"total            {written - start:>11.3f} s")
    print(f"package size     {size / 1e6:>10.1f} MB")


if __name__ == "__main__":
    main()
