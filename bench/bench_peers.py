#!/usr/bin/env python3
"""Write benchmark against the 3MF writers a Python user would pick instead.

Writes the same grid mesh, held in NumPy arrays, to a 3MF file with
_ovelund_3mf, with lib3mf and with trimesh, and reports median wall times and
the ratio of each peer to _ovelund_3mf. Two times per writer:

  total  from the NumPy arrays to the finished file (what the user waits for:
         array conversion, model building and writing)
  write  the final write call alone

The peers are timing references only: they are installed here when missing
(pip install lib3mf trimesh, with lxml and networkx for trimesh's 3MF
exporter) and nothing of them is used by the library.

Usage: python3 bench/bench_peers.py [--reps N] [--sizes T1 T2 ...] [--skip PEER ...]
_ovelund_3mf must be importable (pip install . from the repository root).
"""

import argparse
import importlib
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np


def ensure(package):
    """Imports a peer, installing it with pip first when it is missing."""
    try:
        return importlib.import_module(package)
    except ImportError:
        subprocess.check_call([sys.executable, "-m", "pip", "install", "-q", package])
        return importlib.import_module(package)


def grid_arrays(triangles):
    """The grid of bench_write: float32 (N, 3) vertices, uint32 (M, 3) triangles."""
    cols = max(1, int((triangles / 2.0) ** 0.5))
    rows = (triangles + 2 * cols - 1) // (2 * cols)
    x, y = np.meshgrid(np.arange(cols + 1, dtype=np.uint32), np.arange(rows + 1, dtype=np.uint32))
    x, y = x.ravel(), y.ravel()
    height = ((x * np.uint32(2654435761)) ^ (y * np.uint32(40503))) % np.uint32(1000)
    vertices = np.stack(
        [x.astype(np.float32) * np.float32(0.1), y.astype(np.float32) * np.float32(0.1),
         height.astype(np.float32) * np.float32(0.001)], axis=1)
    qx, qy = np.meshgrid(np.arange(cols, dtype=np.uint32), np.arange(rows, dtype=np.uint32))
    a = (qy * (cols + 1) + qx).ravel()
    b = a + cols + 1
    triangles = np.empty((2 * a.size, 3), dtype=np.uint32)
    triangles[0::2] = np.stack([a, a + 1, b + 1], axis=1)
    triangles[1::2] = np.stack([a, b + 1, b], axis=1)
    return np.ascontiguousarray(vertices), triangles


def write_ovelund(vertices, triangles, path, timer):
    import _ovelund_3mf as o3

    mesh = o3.Mesh.from_arrays(vertices, triangles)
    builder = o3.DocumentBuilder()
    builder.add_build_item(builder.add_mesh_object("Grid", mesh))
    doc = builder.build()
    with timer("write"):
        o3.write_to_file(path, doc)


def lib3mf_grid(vertices, triangles):
    """A lib3mf model holding the arrays as mesh object "Grid": (lib3mf, wrapper, model, mesh)."""
    lib3mf = ensure("lib3mf")
    wrapper = lib3mf.get_wrapper()
    model = wrapper.CreateModel()
    mesh = model.AddMeshObject()
    mesh.SetName("Grid")
    positions = []
    for v in vertices.tolist():
        p = lib3mf.Position()
        p.Coordinates[0], p.Coordinates[1], p.Coordinates[2] = v
        positions.append(p)
    faces = []
    for t in triangles.tolist():
        f = lib3mf.Triangle()
        f.Indices[0], f.Indices[1], f.Indices[2] = t
        faces.append(f)
    mesh.SetGeometry(positions, faces)
    return lib3mf, wrapper, model, mesh


def write_lib3mf(vertices, triangles, path, timer):
    _, wrapper, model, mesh = lib3mf_grid(vertices, triangles)
    model.AddBuildItem(mesh, wrapper.GetIdentityTransform())
    writer = model.QueryWriter("3mf")
    with timer("write"):
        writer.WriteToFile(path)


def write_trimesh(vertices, triangles, path, timer):
    # trimesh's 3MF exporter needs lxml and networkx besides trimesh itself.
    ensure("lxml")
    ensure("networkx")
    trimesh = ensure("trimesh")
    mesh = trimesh.Trimesh(vertices=vertices, faces=triangles, process=False)
    with timer("write"):
        mesh.export(path, file_type="3mf")


WRITERS = {"_ovelund_3mf": write_ovelund, "lib3mf": write_lib3mf, "trimesh": write_trimesh}


class Timer:
    """Collects the 'total' time of a run and the named section inside it."""

    def __init__(self):
        self.seconds = {}

    def __call__(self, name):
        timer = self

        class Section:
            def __enter__(self):
                self.start = time.perf_counter()

            def __exit__(self, *exc):
                timer.seconds[name] = time.perf_counter() - self.start

        return Section()


def measure(writer, vertices, triangles, path, reps):
    totals, writes = [], []
    for _ in range(reps):
        if os.path.exists(path):
            os.remove(path)
        timer = Timer()
        start = time.perf_counter()
        writer(vertices, triangles, path, timer)
        totals.append(time.perf_counter() - start)
        writes.append(timer.seconds["write"])
    return statistics.median(totals), statistics.median(writes), os.path.getsize(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--sizes", type=int, nargs="+", default=[100_000, 1_000_000, 2_000_000])
    parser.add_argument("--skip", nargs="*", default=[], choices=list(WRITERS))
    args = parser.parse_args()

    writers = {name: fn for name, fn in WRITERS.items() if name not in args.skip}
    for name, writer in writers.items():
        with tempfile.TemporaryDirectory() as warm_up:  # installs what is missing
            writer(*grid_arrays(2), os.path.join(warm_up, "w.3mf"), Timer())
    print(f"bench_peers: grid mesh from NumPy arrays to a 3MF file, medians of {args.reps} runs;")
    print("ratio = peer time / _ovelund_3mf time (aim: at least 10 against the fastest peer)\n")
    with tempfile.TemporaryDirectory() as tmp:
        for size in args.sizes:
            vertices, triangles = grid_arrays(size)
            print(f"{len(triangles):9d} triangles, {len(vertices):9d} vertices")
            results = {}
            for name, writer in writers.items():
                path = os.path.join(tmp, f"{name}.3mf")
                results[name] = measure(writer, vertices, triangles, path, args.reps)
            ours = results.get("_ovelund_3mf")
            for name, (total, write, size_bytes) in results.items():
                line = (f"    {name:13s} total {total:8.3f} s  write {write:8.3f} s  "
                        f"file {size_bytes / 1e6:7.1f} MB")
                if ours and name != "_ovelund_3mf":
                    line += f"  ratio total {total / ours[0]:6.1f}  write {write / ours[1]:6.1f}"
                print(line, flush=True)
            peers = [r for n, r in results.items() if n != "_ovelund_3mf"]
            if ours and peers:
                fastest = min(peers, key=lambda r: r[0])
                print(f"    fastest peer / _ovelund_3mf (total): {fastest[0] / ours[0]:.1f}\n")


if __name__ == "__main__":
    main()
