#!/usr/bin/env python3
"""Read benchmark against the 3MF readers a Python user would pick instead.

Writes the package of bench_read (the grid mesh "Grid" of bench_write, default
options) or takes the package given with --package, and times in one run, on
the file in the page cache, medians of N runs each (after one unmeasured run,
except trimesh). ovelund_3mf reads large meshes on as many threads as
OMP_NUM_THREADS allows (all cores when unset); the peers read on one:

  ovelund_3mf.read       the package into a Document (the file mapped)
  ovelund_3mf.read_mesh  the build as one (vertices, faces) pair of arrays
  lib3mf                 Wrapper.CreateModel() and QueryReader("3mf").ReadFromFile
  trimesh.load           force="mesh", process=False: one mesh, not welded
                         (slow: --trimesh-reps runs, 3 by default)
  zlib inflate           the model parts' text alone (Python's zlib, into a
                         buffer of the text's size): the floor of any reader

with the ratio of each to ovelund_3mf.read and to ovelund_3mf.read_mesh.
Peak memory: each reader runs once more in a child interpreter that imports
every module first (NumPy, ovelund_3mf, lib3mf, trimesh with lxml and
networkx); its peak resident size (ru_maxrss) minus that of a child that only
imports them is what the read added (for zlib, its compressed input too).

The peers are timing references only (scripts/setup.sh installs them into
the repository's environment); nothing of them is used by the library.

Usage: python3 bench/bench_read_peers.py [--reps N] [--trimesh-reps N]
           [--triangles T | --package PATH] [--skip READER ...]
ovelund_3mf must be importable (pip install . from the repository root).
"""

import argparse
import json
import os
import resource
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

from bench_peers import ensure, grid_arrays

PEER_MODULES = ["lib3mf", "trimesh", "lxml", "networkx"]


def import_all():
    """Every module a reader uses, imported (and lib3mf's library loaded) before anything is measured."""
    import numpy  # noqa: F401
    import ovelund_3mf  # noqa: F401

    for name in PEER_MODULES:
        ensure(name)
    import lxml.etree  # noqa: F401
    import lib3mf

    return lib3mf.get_wrapper()


def write_grid_package(triangles, path):
    """The package bench_read reads: the grid as object "Grid", a title, default options."""
    import _ovelund_3mf as o3

    vertices, faces = grid_arrays(triangles)
    builder = o3.DocumentBuilder()
    builder.add_build_item(builder.add_mesh_object("Grid", o3.Mesh.from_arrays(vertices, faces)))
    builder.add_metadata("Title", "Benchmark grid")
    o3.write_to_file(path, builder.build())


def model_parts(path):
    """The raw deflate data and the text size of each model part of the package."""
    parts = []
    with open(path, "rb") as f:
        data = f.read()
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            if not info.filename.lower().endswith(".model"):
                continue
            if info.compress_type != zipfile.ZIP_DEFLATED:
                raise SystemExit(f"{info.filename} is not deflated: there is nothing to inflate")
            name_length, extra_length = struct.unpack_from("<HH", data, info.header_offset + 26)
            start = info.header_offset + 30 + name_length + extra_length
            parts.append((data[start:start + info.compress_size], info.file_size))
    return parts


# Each reader: prepare(path, wrapper) gives its input, run(input) reads and
# returns the number of triangles it read (zlib: bytes of text).

def run_read(path):
    import ovelund_3mf

    return sum(len(obj.triangle_array()) for obj in ovelund_3mf.read(path).objects)


def run_read_mesh(path):
    import ovelund_3mf

    return len(ovelund_3mf.read_mesh(path)[1])


def run_lib3mf(state):
    path, wrapper = state
    model = wrapper.CreateModel()
    model.QueryReader("3mf").ReadFromFile(path)
    meshes = model.GetMeshObjects()
    count = 0
    while meshes.MoveNext():
        count += meshes.GetCurrentMeshObject().GetTriangleCount()
    return count


def run_trimesh(path):
    import trimesh

    return len(trimesh.load(path, file_type="3mf", force="mesh", process=False).faces)


def run_inflate(parts):
    return sum(len(zlib.decompress(raw, -15, size)) for raw, size in parts)


READERS = {
    "ovelund_3mf.read": (lambda path, wrapper: path, run_read),
    "ovelund_3mf.read_mesh": (lambda path, wrapper: path, run_read_mesh),
    "lib3mf": (lambda path, wrapper: (path, wrapper), run_lib3mf),
    "trimesh.load": (lambda path, wrapper: path, run_trimesh),
    "zlib inflate": (lambda path, wrapper: model_parts(path), run_inflate),
}


def peak_resident_kib():
    """This process's peak resident size in KiB: VmHWM, the peak of its own memory since it
    started. (On Linux, ru_maxrss of a child also holds the size its parent had when it
    forked, so a large parent would hide the child's own peak.) ru_maxrss where there is
    no /proc."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def child(reader, path):
    """Runs in a child interpreter: imports everything, reads once (unless `reader` is
    "baseline") and prints its peak resident size in KiB."""
    wrapper = import_all()
    if reader != "baseline":
        prepare, run = READERS[reader]
        run(prepare(path, wrapper))
    print(json.dumps({"peak_kib": peak_resident_kib()}))


def peak_kib(reader, path):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", reader, path],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])["peak_kib"]


def median_seconds(run, state, reps, warm_up):
    if warm_up:
        run(state)
    times = []
    for _ in range(reps):
        start = time.perf_counter()
        count = run(state)
        times.append(time.perf_counter() - start)
    return statistics.median(times), count


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--trimesh-reps", type=int, default=3)
    parser.add_argument("--triangles", type=int, default=2_000_000)
    parser.add_argument("--package", help="read this package instead of writing the grid")
    parser.add_argument("--skip", nargs="*", default=[], choices=list(READERS))
    parser.add_argument("--child", nargs=2, metavar=("READER", "PATH"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(*args.child)
        return

    wrapper = import_all()
    with tempfile.TemporaryDirectory() as tmp:
        path = args.package or os.path.join(tmp, "grid.3mf")
        if not args.package:
            write_grid_package(args.triangles, path)
        text_bytes = sum(size for _, size in model_parts(path))
        print(f"bench_read_peers: {path if args.package else f'{args.triangles} triangle grid package'}, "
              f"{os.path.getsize(path) / 2**20:.1f} MiB, model text {text_bytes / 2**20:.1f} MiB; "
              f"medians of {args.reps} runs (trimesh {args.trimesh_reps}); {os.cpu_count()} cores, "
              f"OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS', 'unset')}")
        baseline = peak_kib("baseline", path)
        print(f"peak memory above a child interpreter that only imported the modules ({baseline / 1024:.0f} MiB)\n")
        results = {}
        for name, (prepare, run) in READERS.items():
            if name in args.skip:
                continue
            trimesh = name == "trimesh.load"
            seconds, count = median_seconds(run, prepare(path, wrapper),
                                            args.trimesh_reps if trimesh else args.reps, warm_up=not trimesh)
            results[name] = (seconds, count, (peak_kib(name, path) - baseline) / 1024)

    def ratio(seconds, reference):
        return f"{seconds / results[reference][0]:.2f}" if reference in results else "-"

    print(f"    {'reader':22s} {'time':>9s}  {'/ read':>7s}  {'/ read_mesh':>11s}  {'read':>17s}  {'peak memory':>11s}")
    for name, (seconds, count, extra) in results.items():
        unit = "bytes" if name == "zlib inflate" else "tri."
        print(f"    {name:22s} {seconds:7.3f} s  {ratio(seconds, 'ovelund_3mf.read'):>7s}  "
              f"{ratio(seconds, 'ovelund_3mf.read_mesh'):>11s}  {count:>11d} {unit:5s}  {extra:7.1f} MiB")
    pairs = [("lib3mf", "ovelund_3mf.read"), ("trimesh.load", "ovelund_3mf.read_mesh"),
             ("trimesh.load", "ovelund_3mf.read"), ("ovelund_3mf.read", "zlib inflate")]
    print("\n    " + "; ".join(f"{a} / {b} {results[a][0] / results[b][0]:.2f}"
                              for a, b in pairs if a in results and b in results))


if __name__ == "__main__":
    main()
