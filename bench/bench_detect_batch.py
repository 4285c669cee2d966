"""Files per second of detection over many packages: `ovelund-3mf detect DIR --json -j N`
against a Python loop over ovelund_3mf.detect_watermark(open(p, 'rb').read(), key).

Two sets, generated once into a scratch directory: many small packages
(a 722-triangle grid each) and a few large ones (a 1 M-triangle grid each),
every one marked with its own payload. Each timing is repeated and the median
printed; a warm-up pass first puts the files in the page cache.

Usage: python bench/bench_detect_batch.py [--tool PATH] [--small 1000] [--large 20]
                                          [--large-grid 708] [--repeat 5] [--dir DIR]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

import numpy as np

import ovelund_3mf as o3

KEY = b"bench key"


def grid_arrays(n):
    """A wavy n x n grid: n^2 vertices, 2 (n - 1)^2 triangles."""
    xs, ys = np.meshgrid(np.arange(n, dtype=np.float32), np.arange(n, dtype=np.float32))
    zs = np.sin(xs * 0.1) * np.cos(ys * 0.1)
    vertices = np.stack([xs, ys, zs], axis=-1).reshape(-1, 3)
    idx = np.arange(n * n, dtype=np.uint32).reshape(n, n)
    a, b = idx[:-1, :-1].ravel(), idx[:-1, 1:].ravel()
    c, d = idx[1:, :-1].ravel(), idx[1:, 1:].ravel()
    return vertices, np.concatenate([np.stack([a, b, c], 1), np.stack([b, d, c], 1)])


def make_packages(folder, count, grid):
    os.makedirs(folder, exist_ok=True)
    mesh = o3.Mesh.from_arrays(*grid_arrays(grid))
    builder = o3.DocumentBuilder()
    builder.add_build_item(builder.add_mesh_object("grid", mesh))
    doc = builder.build()
    paths = []
    for i in range(count):
        path = os.path.join(folder, "part-%05d.3mf" % i)
        options = o3.WriteOptions()
        options.watermark = o3.WatermarkConfig(payload=b"copy %d" % i, key=KEY)
        o3.write_to_file(path, doc, options)
        paths.append(path)
    return paths


def median_seconds(run, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def tool_run(tool, folder, key_file, jobs, expected):
    def run():
        done = subprocess.run([tool, "detect", folder, "--key-file", key_file, "--json",
                               "-j", str(jobs)], capture_output=True, check=False)
        found = done.stdout.count(b'"payload_base64":"')
        assert done.returncode == 0 and found == expected, (done.returncode, found, done.stderr)
    return run


def python_run(paths):
    def run():
        found = 0
        for p in paths:
            with open(p, "rb") as f:
                found += o3.detect_watermark(f.read(), KEY).has_l1_payload
        assert found == len(paths), found
    return run


def bench_set(name, folder, paths, tool, key_file, repeat):
    jobs_counts = sorted({1, os.cpu_count() or 1})
    python_run(paths)()  # warm-up: files into the page cache
    rows = [("python loop", median_seconds(python_run(paths), repeat))]
    for jobs in jobs_counts:
        rows.append(("tool -j %d" % jobs,
                     median_seconds(tool_run(tool, folder, key_file, jobs, len(paths)), repeat)))
    size = sum(os.path.getsize(p) for p in paths) / 1e6
    print(f"\n{name}: {len(paths)} packages, {size:.1f} MB, median of {repeat}")
    for label, seconds in rows:
        print(f"  {label:<14} {seconds:8.3f} s  {len(paths) / seconds:9.1f} files/s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=shutil.which("ovelund-3mf") or "build/rel/cli/ovelund-3mf")
    parser.add_argument("--small", type=int, default=1000)
    parser.add_argument("--large", type=int, default=20)
    parser.add_argument("--large-grid", type=int, default=708)  # 999,698 triangles
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--dir", help="scratch directory (default: a temporary one)")
    args = parser.parse_args()
    scratch = args.dir or tempfile.mkdtemp(prefix="bench_detect_batch-")
    try:
        key_file = os.path.join(scratch, "key")
        with open(key_file, "wb") as f:
            f.write(KEY)
        start = time.perf_counter()
        small = make_packages(os.path.join(scratch, "small"), args.small, 20)
        large = make_packages(os.path.join(scratch, "large"), args.large, args.large_grid)
        print(f"tool {args.tool}, {os.cpu_count()} cores; "
              f"generated in {time.perf_counter() - start:.1f} s")
        bench_set("small (722 triangles)", os.path.join(scratch, "small"), small, args.tool,
                  key_file, args.repeat)
        triangles = 2 * (args.large_grid - 1) ** 2
        bench_set(f"large ({triangles:,} triangles)", os.path.join(scratch, "large"), large,
                  args.tool, key_file, args.repeat)
    finally:
        if not args.dir:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
