"""write_to_stream into a writer that takes one byte per write() call: time against the package size.

Usage: python bench/bench_python_stream.py [--reps N] [--cells N]
The package is a stored height-field grid (about 1.6 MB at the default size).
"""

import argparse
import statistics
import time

import numpy as np
import ovelund_3mf as o3


class OneByteWriter:
    """A raw writer that takes one byte of whatever it is offered."""

    def __init__(self):
        self.data = bytearray()
        self.offered = 0

    def write(self, chunk):
        self.offered += len(chunk)
        self.data += bytes(memoryview(chunk)[:1])
        return 1


def grid_document(cells):
    xs, ys = np.meshgrid(np.arange(cells + 1, dtype=np.float32), np.arange(cells + 1, dtype=np.float32))
    vertices = np.column_stack([xs.ravel(), ys.ravel(), np.zeros(xs.size, np.float32)])
    k = np.arange(cells * cells)
    corner = (k // cells) * (cells + 1) + k % cells
    faces = np.concatenate([np.column_stack([corner, corner + 1, corner + cells + 1]),
                            np.column_stack([corner + 1, corner + cells + 2, corner + cells + 1])])
    builder = o3.DocumentBuilder()
    builder.add_build_item(builder.add_mesh_object("grid", o3.Mesh.from_arrays(vertices, faces.astype(np.uint32))))
    return builder.build()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--cells", type=int, default=110)
    args = parser.parse_args()
    doc = grid_document(args.cells)
    options = o3.WriteOptions()
    options.compression = o3.WriteOptions.Compression.Store
    expected = o3.write_to_buffer(doc, options)
    times = []
    for _ in range(args.reps):
        sink = OneByteWriter()
        start = time.perf_counter()
        o3.write_to_stream(sink, doc, options)
        times.append(time.perf_counter() - start)
        assert bytes(sink.data) == expected
    print(f"{len(expected)} bytes at one byte per write(): median {statistics.median(times):.3f} s "
          f"of {args.reps}, {sink.offered} bytes offered ({sink.offered / len(expected):.2f} per byte)")


if __name__ == "__main__":
    main()
