"""Scans a directory tree for watermarked 3MF packages on a Dask cluster.

The client walks the tree and sends paths, in chunks, to the workers; each
worker reads its files one at a time and detects them with
``ovelund_3mf.detect_watermark``. Only paths and plain Python values (dicts of
str, bool, bytes and None) travel between client and workers, and results come
back in the order of the walk, whatever worker finished first.

On one machine (a LocalCluster of worker processes)::

    python examples/dask_detect.py TREE --key-file secret.key --workers 4

On a cluster, give the scheduler's address; every worker must see TREE at the
same path (a shared file system) and have ``ovelund-3mf`` installed::

    python examples/dask_detect.py TREE --key-file secret.key --scheduler tcp://host:8786

Each package prints one JSON line with the fields of ``ovelund-3mf detect
--json``: path, marker, payload (text, or null), payload_base64, truncated,
anchor, error.
The exit status is 0 when some file carried a payload, else 1.
"""

import argparse
import base64
import collections
import json
import os
import sys

import ovelund_3mf

# The walk reads regular files (or symbolic links to them) whose names end in
# .3mf in any case; it descends into subdirectories but not through symbolic
# links, and visits each directory's entries sorted by name.
PACKAGE_SUFFIX = ".3mf"


def package_paths(root):
    """The 3MF packages under `root`, in walk order (depth first, entries sorted)."""
    try:
        entries = sorted(os.scandir(root), key=lambda entry: os.fsencode(entry.name))
    except OSError:
        return
    for entry in entries:
        if entry.is_dir(follow_symlinks=False):
            yield from package_paths(entry.path)
        elif entry.name.lower().endswith(PACKAGE_SUFFIX) and entry.is_file(follow_symlinks=True):
            yield entry.path


def detect_file(path, key):
    """What one file holds, as plain values that any Dask worker can send back."""
    record = {"path": path, "marker": None, "payload": None, "truncated": None,
              "anchor": None, "error": None}
    try:
        with open(path, "rb") as f:
            data = f.read()
        result = ovelund_3mf.detect_watermark(data, key=key)
    except Exception as error:  # a file that cannot be read or detected stops nothing
        record["error"] = f"{type(error).__name__}: {error}"
        return record
    record["marker"] = bool(result.has_l2_signature)
    if result.has_l1_payload:
        record["payload"] = bytes(result.payload)
        record["truncated"] = bool(result.payload_truncated)
        record["anchor"] = result.anchor.name.lower()
    return record


def detect_chunk(paths, key):
    """Runs on a worker: the files of one chunk, read one at a time."""
    return [detect_file(path, key) for path in paths]


def chunks(iterable, size):
    chunk = []
    for item in iterable:
        chunk.append(item)
        if len(chunk) == size:
            yield chunk
            chunk = []
    if chunk:
        yield chunk


def ship_to_workers(client):
    """Workers need ovelund_3mf installed, not this file. Run as a script, its
    functions travel with the tasks; imported as a module (`import
    dask_detect`), they would be imported on the workers by name, so the file
    is uploaded to every worker (and to those that join later) first."""
    if __name__ != "__main__":
        client.upload_file(__file__)


def scan(client, root, key, chunk_size=32, chunks_ahead=None, timeout=None):
    """Yields one record per package under `root`, in walk order.

    `client` is a ``dask.distributed.Client``. At most `chunks_ahead` chunks
    (default: four per worker thread) are in flight, so neither the client
    nor the cluster holds more than those records at a time. `timeout`
    (seconds, default none) bounds the wait for each chunk.
    """
    ship_to_workers(client)
    if chunks_ahead is None:
        chunks_ahead = 4 * max(1, sum(client.nthreads().values()))
    pending = collections.deque()
    for chunk in chunks(package_paths(root), chunk_size):
        pending.append(client.submit(detect_chunk, chunk, key, pure=False))
        if len(pending) >= chunks_ahead:
            yield from pending.popleft().result(timeout)
    while pending:
        yield from pending.popleft().result(timeout)


def payload_text(payload):
    """The payload as text when it is printable UTF-8, else None."""
    try:
        text = payload.decode("utf-8")
    except UnicodeDecodeError:
        return None
    return text if text.isprintable() else None


def json_line(record):
    """The record with the fields of ``ovelund-3mf detect --json``, all in
    ASCII: a path byte that is not UTF-8 comes out as \\udcXX, as the tool
    writes it (os.fsencode(json.loads(line)["path"]) gives the bytes back)."""
    payload = record["payload"]
    return json.dumps({
        "path": record["path"], "marker": record["marker"],
        "payload": None if payload is None else payload_text(payload),
        "payload_base64": None if payload is None else base64.b64encode(payload).decode(),
        "truncated": record["truncated"], "anchor": record["anchor"], "error": record["error"],
    })


def print_records(client, tree, key):
    """Prints a JSON line per package; True when some package carried a payload."""
    found = False
    for record in scan(client, tree, key):
        found = found or record["payload"] is not None
        print(json_line(record))
    return found


def main(argv=None):
    from dask.distributed import Client, LocalCluster

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tree", help="directory to scan")
    parser.add_argument("--key-file", required=True, help="file holding the watermark key")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="worker processes of the local cluster (default: the cores)")
    args = parser.parse_args(argv)
    with open(args.key_file, "rb") as f:
        key = f.read()

    if args.scheduler:
        with Client(args.scheduler) as client:
            found = print_records(client, args.tree, key)
    else:
        with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            found = print_records(client, args.tree, key)
    return 0 if found else 1


if __name__ == "__main__":
    sys.exit(main())
