"""The Dask example (examples/dask_detect.py) scans a generated tree of marked,
unmarked and broken packages on a local cluster of two worker processes; every
record is checked against what was written, in the order of the walk."""

import importlib.util
import json
import os
import pathlib
import subprocess
import sys

import pytest

import ovelund_3mf as o3
from conftest import grid_arrays

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "dask_detect.py"
KEY = b"seller's key"
TIMEOUT = 60  # seconds for a chunk: a task the workers cannot run fails instead of hanging


def dask_distributed_or_skip():
    """dask.distributed; where it is missing, a failure in CI, else a skip."""
    try:
        import dask.distributed

        return dask.distributed
    except ImportError as error:
        message = f"dask.distributed is not installed ({error}); pip install 'dask[distributed]'"
        if os.environ.get("CI") == "true":
            pytest.fail(message, pytrace=False)
        pytest.skip(message, allow_module_level=True)


distributed = dask_distributed_or_skip()


def load_example():
    """The example as `import dask_detect` gives it: a module the worker
    processes could not import, as on a cluster without the file."""
    spec = importlib.util.spec_from_file_location("dask_detect", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    sys.modules["dask_detect"] = module
    spec.loader.exec_module(module)
    return module


def package(payload=None, key=KEY):
    """A 722-triangle grid package, marked with `payload` under `key` when given."""
    mesh = o3.Mesh.from_arrays(*grid_arrays(20))
    builder = o3.DocumentBuilder()
    builder.add_build_item(builder.add_mesh_object("grid", mesh))
    options = o3.WriteOptions()
    if payload is not None:
        options.watermark = o3.WatermarkConfig(payload=payload, key=key)
    return o3.write_to_buffer(builder.build(), options)


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    """A few hundred files; returns the root and, per package the walk must
    read, what detection must find: (marker, payload). A marker of None is
    whatever the library reads in a cut package (its payload must be gone)."""
    root = tmp_path_factory.mktemp("tree")
    expected = {}

    def put(relative, data, outcome):
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        if outcome is not None:
            expected[path] = outcome

    plain, other_key = package(), package(b"not ours", key=b"another key")
    for i in range(240):
        shop = f"shop-{i % 7}/{'orders/' if i % 3 == 0 else ''}"
        payload = b"buyer %d" % i
        put(f"{shop}order-{i:03d}.3mf", package(payload), (True, payload))
    for i in range(20):
        put(f"uploads/plain-{i:02d}.3mf", plain, (True, None))
        put(f"uploads/foreign-{i:02d}.3MF", other_key, (True, None))
    marked = package(b"buyer 999")
    for i in range(15):
        put(f"broken/cut-{i:02d}.3mf", marked[: len(marked) * (i + 1) // 20], (None, None))
        put(f"broken/garbage-{i:02d}.3mf", os.urandom(500 + 97 * i), (False, None))
    put("broken/empty.3mf", b"", (False, None))
    put("folder.3mf/inside.3mf", package(b"inside"), (True, b"inside"))
    put("uploads/notes.txt", b"not a package: not read", None)
    put("uploads/part.stl", b"solid x\nendsolid x\n", None)
    os.mkfifo(root / "uploads" / "pipe.3mf")                          # passed over, no hang
    os.symlink(root / "shop-1", root / "uploads" / "shop-link.3mf")  # not followed
    os.symlink(root / "uploads" / "plain-00.3mf", root / "uploads" / "z-link.3mf")
    expected[root / "uploads" / "z-link.3mf"] = (True, None)
    # Depth first with each directory's entries sorted by their bytes: the
    # order of the paths' component tuples.
    order = sorted(expected, key=lambda p: tuple(os.fsencode(c) for c in p.relative_to(root).parts))
    return root, [(str(p), expected[p]) for p in order]


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            yield client


def test_scan_reports_every_package_in_walk_order(tree, client):
    root, expected = tree
    assert len(expected) > 300
    example = load_example()
    # Small chunks and a short window: many round trips, results held back.
    records = list(example.scan(client, str(root), KEY, chunk_size=16, chunks_ahead=3,
                                timeout=TIMEOUT))
    assert [r["path"] for r in records] == [path for path, _ in expected]
    for record, (path, (marker, payload)) in zip(records, expected):
        assert set(record) == {"path", "marker", "payload", "truncated", "anchor", "error"}
        assert record["error"] is None, path
        assert record["payload"] == payload, path
        if marker is not None:
            assert record["marker"] is marker, path
        if payload is None:
            assert record["truncated"] is None and record["anchor"] is None, path
        else:
            assert type(record["payload"]) is bytes
            assert record["truncated"] is False and record["anchor"] == "index", path
    # A cut package is read as the library reads it in this process.
    for record, (path, _) in zip(records, expected):
        with open(path, "rb") as f:
            assert record["marker"] == o3.detect_watermark(f.read(), KEY).has_l2_signature


def test_files_that_cannot_be_read_are_reported_in_their_record(tree, client):
    root, _ = tree
    example = load_example()
    paths = [str(root / "gone.3mf"), str(root / "folder.3mf"), str(root / "uploads" / "plain-00.3mf")]
    example.ship_to_workers(client)
    records = client.submit(example.detect_chunk, paths, KEY, pure=False).result(TIMEOUT)
    assert [r["path"] for r in records] == paths
    assert records[0]["error"].startswith("FileNotFoundError")
    assert records[1]["error"].startswith("IsADirectoryError")
    assert records[2]["error"] is None and records[2]["marker"] is True


def test_command_line_prints_json_lines_like_the_tool(tree, tmp_path):
    root, expected = tree
    key_file = tmp_path / "key"
    key_file.write_bytes(KEY)
    run = subprocess.run([sys.executable, str(EXAMPLE), str(root / "uploads"), "--key-file",
                          str(key_file), "--workers", "2"], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 1, run.stderr  # no payload under uploads/
    lines = [json.loads(line) for line in run.stdout.splitlines()]
    uploads = [(p, e) for p, e in expected if p.startswith(str(root / "uploads") + os.sep)]
    assert [line["path"] for line in lines] == [p for p, _ in uploads]
    for line in lines:
        assert list(line) == ["path", "marker", "payload", "payload_base64", "truncated",
                              "anchor", "error"]
        assert line["marker"] is True and line["payload_base64"] is None
