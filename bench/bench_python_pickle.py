"""Times pickling a large Mesh and a Document holding it, against pickling the bare arrays.

Usage: python bench/bench_python_pickle.py [TRIANGLES] [REPS]  (default 1000000 triangles, 7 runs)

The mesh is a flat grid with about TRIANGLES triangles (float32 vertices,
uint32 triangles), made with Mesh.from_arrays; the document holds it as its one
object. Each run times pickle.dumps and pickle.loads at the highest protocol.
The baselines are the same for a tuple of the two NumPy arrays, and a plain
copy of their bytes (ndarray.copy). Prints the medians of the runs, with the
pickle size against the raw bytes of the arrays.
"""

import pickle
import statistics
import sys
import time

import numpy as np

import _ovelund_3mf as o3


def grid(triangles):
    """A flat n x n grid with 2 (n - 1)^2 >= `triangles` triangles, as float32/uint32 arrays."""
    n = int(np.ceil(np.sqrt(triangles / 2))) + 1
    xs, ys = np.meshgrid(np.arange(n, dtype=np.float32), np.arange(n, dtype=np.float32))
    vertices = np.stack([xs.ravel(), ys.ravel(), np.zeros(n * n, np.float32)], axis=1)
    idx = np.arange(n * n, dtype=np.uint32).reshape(n, n)
    a, b = idx[:-1, :-1].ravel(), idx[:-1, 1:].ravel()
    c, d = idx[1:, :-1].ravel(), idx[1:, 1:].ravel()
    faces = np.concatenate([np.stack([a, b, c], 1), np.stack([b, d, c], 1)])
    return np.ascontiguousarray(vertices), np.ascontiguousarray(faces)


def median_seconds(action, reps):
    seconds = []
    for _ in range(reps):
        start = time.perf_counter()
        action()
        seconds.append(time.perf_counter() - start)
    return statistics.median(seconds)


def report(label, value, reps, raw_bytes):
    protocol = pickle.HIGHEST_PROTOCOL
    data = pickle.dumps(value, protocol)
    dumps = median_seconds(lambda: pickle.dumps(value, protocol), reps)
    loads = median_seconds(lambda: pickle.loads(data), reps)
    total = dumps + loads
    print(f"{label:<28} dumps {dumps * 1e3:7.1f} ms  loads {loads * 1e3:7.1f} ms  "
          f"both {total * 1e3:7.1f} ms ({raw_bytes / total / 1e9:5.2f} GB/s)  "
          f"size {len(data) / raw_bytes:.4f} x raw")
    return total


def main():
    wanted = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    vertices, triangles = grid(wanted)
    raw_bytes = vertices.nbytes + triangles.nbytes
    mesh = o3.Mesh.from_arrays(vertices, triangles)
    builder = o3.DocumentBuilder()
    builder.add_build_item(builder.add_mesh_object("grid", mesh))
    doc = builder.build()
    assert pickle.loads(pickle.dumps(doc, pickle.HIGHEST_PROTOCOL)) == doc
    print(f"{len(triangles):,} triangles, {len(vertices):,} vertices, "
          f"{raw_bytes / 1e6:.1f} MB raw, protocol {pickle.HIGHEST_PROTOCOL}, median of {reps}")
    copy = median_seconds(lambda: (vertices.copy(), triangles.copy()), reps)
    print(f"{'copy of the arrays':<28} {copy * 1e3:7.1f} ms ({raw_bytes / copy / 1e9:5.2f} GB/s)")
    arrays = report("tuple of the NumPy arrays", (vertices, triangles), reps, raw_bytes)
    for label, value in (("Mesh", mesh), ("Document holding the Mesh", doc)):
        total = report(label, value, reps, raw_bytes)
        print(f"{'':<28} {total / arrays:.2f} x the arrays' dumps + loads")


if __name__ == "__main__":
    main()
