"""Times adding many small mesh objects through _ovelund_3mf and building the document.

Usage: python bench/bench_python_objects.py [OBJECTS] [REPS]  (default 100000 objects, 3 runs)

Each run makes a fresh builder, adds OBJECTS tetrahedra with add_mesh_object
(one Mesh made once from NumPy arrays, copied by every call) and one build item
each, then calls build(). Prints the median of the runs.
"""

import statistics
import sys
import time

import numpy as np

import _ovelund_3mf as o3


def tetrahedron():
    vertices = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], dtype=np.float32)
    triangles = np.array([[0, 2, 1], [0, 1, 3], [1, 2, 3], [0, 3, 2]], dtype=np.uint32)
    return o3.Mesh.from_arrays(vertices, triangles)


def add_and_build(mesh, count):
    builder = o3.DocumentBuilder()
    for _ in range(count):
        builder.add_build_item(builder.add_mesh_object("tet", mesh))
    return builder.build()


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    mesh = tetrahedron()
    seconds = []
    for _ in range(reps):
        start = time.perf_counter()
        doc = add_and_build(mesh, count)
        seconds.append(time.perf_counter() - start)
        assert len(doc.objects) == count
    median = statistics.median(seconds)
    print(f"add_mesh_object + add_build_item + build: {count:,} objects, "
          f"median of {reps}: {median:.3f} s ({median * 1e6 / count:.2f} us/object)")


if __name__ == "__main__":
    main()
