"""Writing in a child made with fork after the parent already ran parallel regions."""

import hashlib
import multiprocessing

import pytest

import _ovelund_3mf as o3
from conftest import grid_arrays, single_object_document

# 102,400 vertices and 203,202 triangles: every parallel path of the library runs.
GRID = 320
CHILD_TIMEOUT_S = 120


def write_large_mesh():
    mesh = o3.Mesh.from_arrays(*grid_arrays(GRID))
    result = mesh.validate()
    box = mesh.compute_bounding_box()
    data = o3.write_to_buffer(single_object_document(mesh))
    return (result.degenerate_count, result.out_of_range_count, repr(box),
            hashlib.sha256(data).hexdigest())


def child(queue):
    queue.put(write_large_mesh())


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_forked_child_writes_the_same_bytes():
    expected = write_large_mesh()
    context = multiprocessing.get_context("fork")
    queue = context.Queue()
    process = context.Process(target=child, args=(queue,))
    process.start()
    process.join(CHILD_TIMEOUT_S)
    if process.is_alive():
        process.kill()
        process.join()
        pytest.fail(f"forked child did not finish within {CHILD_TIMEOUT_S} s")
    assert process.exitcode == 0
    assert queue.get(timeout=10) == expected
