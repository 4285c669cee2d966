#!/usr/bin/env python3
"""Colour benchmark: a grid mesh with one colour per face, from NumPy arrays to a 3MF file.

For each size it reports the median wall time of ovelund_3mf.write() with
face_colors= against the same write without colour (goal: at most 1.5x), and
against lib3mf and MeshLib (PyPI `meshlib`) writing the same face colours.
The faces are coloured in bands of eight colours. The peers are timing
references only, installed here when missing; the library uses nothing of them.

Usage: python3 bench/bench_python_colors.py [--reps N] [--sizes T1 T2 ...] [--skip PEER ...]
ovelund_3mf must be importable (pip install . from the repository root).
"""

import argparse
import os
import statistics
import tempfile
import time

import numpy as np

from bench_peers import ensure, grid_arrays, lib3mf_grid

PALETTE = np.array([[230, 25, 75, 255], [60, 180, 75, 255], [255, 225, 25, 255], [0, 130, 200, 255],
                    [245, 130, 48, 255], [145, 30, 180, 255], [70, 240, 240, 255], [240, 50, 230, 255]],
                   dtype=np.uint8)


def face_colors(triangles):
    bands = np.arange(len(triangles)) * 8 // len(triangles)
    return PALETTE[bands]


def write_plain(vertices, triangles, colors, path):
    import ovelund_3mf as o3

    o3.write(path, (vertices, triangles), name="Grid")


def write_colored(vertices, triangles, colors, path):
    import ovelund_3mf as o3

    o3.write(path, (vertices, triangles), name="Grid", face_colors=colors)


def write_lib3mf(vertices, triangles, colors, path):
    lib3mf, wrapper, model, mesh = lib3mf_grid(vertices, triangles)
    group = model.AddColorGroup()
    distinct, index = np.unique(colors, axis=0, return_inverse=True)
    ids = [group.AddColor(wrapper.RGBAToColor(*map(int, c))) for c in distinct]
    properties = []
    for i in index.ravel().tolist():
        p = lib3mf.TriangleProperties()
        p.ResourceID = group.GetResourceID()
        p.PropertyIDs[0] = p.PropertyIDs[1] = p.PropertyIDs[2] = ids[i]
        properties.append(p)
    mesh.SetAllTriangleProperties(properties)
    model.AddBuildItem(mesh, wrapper.GetIdentityTransform())
    model.QueryWriter("3mf").WriteToFile(path)


def write_meshlib(vertices, triangles, colors, path):
    ensure("meshlib")
    import meshlib.mrmeshnumpy as mn
    import meshlib.mrmeshpy as mr

    mesh = mn.meshFromFacesVerts(triangles.astype(np.int32), vertices, duplicateNonManifoldVertices=False)
    face_colours = mr.FaceColors()
    face_colours.resize(len(colors))
    for i, (r, g, b, a) in enumerate(colors.tolist()):
        face_colours.vec_[i] = mr.Color(r, g, b, a)
    settings = mr.SaveSettings()
    settings.primitiveColors = face_colours.vec_
    mr.saveMesh(mesh, path, settings)


WRITERS = {"write, no colour": write_plain, "write, face colours": write_colored,
           "lib3mf": write_lib3mf, "meshlib": write_meshlib}
PEERS = ["lib3mf", "meshlib"]


def measure(writer, vertices, triangles, colors, path, reps):
    times = []
    for _ in range(reps):
        if os.path.exists(path):
            os.remove(path)
        start = time.perf_counter()
        writer(vertices, triangles, colors, path)
        times.append(time.perf_counter() - start)
    return statistics.median(times), os.path.getsize(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--sizes", type=int, nargs="+", default=[1_000_000])
    parser.add_argument("--skip", nargs="*", default=[], choices=PEERS)
    args = parser.parse_args()
    writers = {name: fn for name, fn in WRITERS.items() if name not in args.skip}
    print(f"bench_python_colors: grid with 8 face colours from NumPy to a 3MF file, medians of {args.reps} runs")
    with tempfile.TemporaryDirectory() as tmp:
        for size in args.sizes:
            vertices, triangles = grid_arrays(size)
            colors = face_colors(triangles)
            print(f"{len(triangles):9d} triangles")
            results = {name: measure(fn, vertices, triangles, colors, os.path.join(tmp, f"{i}.3mf"), args.reps)
                       for i, (name, fn) in enumerate(writers.items())}
            plain, coloured = results["write, no colour"][0], results["write, face colours"][0]
            for name, (seconds, size_bytes) in results.items():
                line = f"    {name:20s} {seconds:8.3f} s  file {size_bytes / 1e6:7.1f} MB"
                if name in PEERS:
                    line += f"  peer / ours (face colours) {seconds / coloured:6.1f}"
                print(line, flush=True)
            print(f"    face colours / no colour: {coloured / plain:.2f} (goal: at most 1.5)\n")


if __name__ == "__main__":
    main()
