"""write_to_stream to Python file objects, and the progress callable of WriteOptions."""

import io
import os
import tempfile

import numpy as np
import pytest

import _ovelund_3mf as o3
from conftest import grid_arrays, single_object_document


@pytest.fixture(scope="module")
def big_doc():
    # Stored entries make a package of several MiB, so it leaves in several pieces.
    return single_object_document(o3.Mesh.from_arrays(*grid_arrays(300)), name="grid")


def stored():
    opts = o3.WriteOptions()
    opts.compression = o3.WriteOptions.Compression.Store
    return opts


class Sink:
    """A duck-typed writer: only write(), returning whatever `result` says."""

    def __init__(self, result=lambda data: None):
        self.chunks = []
        self.result = result

    def write(self, data):
        assert type(data) is bytes
        self.chunks.append(data)
        return self.result(data)

    def value(self):
        return b"".join(self.chunks)


class Trickle:
    """A writer that takes at most `limit` bytes per call, as a raw stream may."""

    def __init__(self, limit):
        self.limit = limit
        self.data = bytearray()
        self.offered = 0  # bytes handed to write(), each a copy

    def write(self, data):
        self.offered += len(data)
        taken = bytes(data[: self.limit])
        self.data += taken
        return len(taken)


# ---------------------------------------------------------------------------
# write_to_stream
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("opts", [o3.WriteOptions(), stored()], ids=["default", "stored"])
def test_stream_gets_the_same_bytes_as_a_buffer(big_doc, opts):
    expected = o3.write_to_buffer(big_doc, opts)
    for sink, value in [
        (io.BytesIO(), lambda s: s.getvalue()),
        (Sink(), Sink.value),
        (Sink(result=len), Sink.value),
        (Trickle(1000), lambda s: bytes(s.data)),
    ]:
        assert o3.write_to_stream(sink, big_doc, opts) == o3.WatermarkFit()  # nothing to embed
        assert value(sink) == expected, type(sink).__name__


@pytest.mark.parametrize("limit", [1, 7, 4096])
def test_a_writer_taking_little_at_a_time_is_offered_little_more(tetra_doc, limit):
    # Offering the whole rest again after every partial write copies
    # quadratically many bytes; the offers stay within a few times the package.
    expected = o3.write_to_buffer(tetra_doc, stored())
    sink = Trickle(limit)
    o3.write_to_stream(sink, tetra_doc, stored())
    assert bytes(sink.data) == expected
    assert sink.offered <= 4 * len(expected) + 64 * 1024


def test_stream_is_written_from_its_current_position(tetra_doc):
    out = io.BytesIO()
    out.write(b"header")
    o3.write_to_stream(out, tetra_doc)
    assert out.getvalue() == b"header" + o3.write_to_buffer(tetra_doc)


def test_stream_into_a_temporary_file(tetra_doc):
    with tempfile.TemporaryFile() as out:
        o3.write_to_stream(out, tetra_doc)
        out.seek(0)
        assert out.read() == o3.write_to_buffer(tetra_doc)


class WriteFailed(Exception):
    pass


def failing_after(calls):
    count = iter(range(calls + 1))

    def write(data):
        if next(count) == calls:
            raise WriteFailed(f"refused piece {calls}")
        return len(data)

    return write


@pytest.mark.parametrize("calls", [0, 2])
def test_an_error_of_write_propagates_unchanged(big_doc, calls):
    sink = Sink(result=failing_after(calls))
    with pytest.raises(WriteFailed, match=f"refused piece {calls}"):
        o3.write_to_stream(sink, big_doc, stored())
    assert len(sink.chunks) == calls + 1  # no call after the failed one


def test_a_text_stream_refuses_bytes_with_its_own_error(tetra_doc):
    with pytest.raises(TypeError, match="string argument expected"):
        o3.write_to_stream(io.StringIO(), tetra_doc)


class NonBlockingRaw(io.RawIOBase):
    def writable(self):
        return True

    def write(self, data):
        return None  # would block: nothing taken


@pytest.mark.parametrize(
    "sink, message",
    [
        (Sink(result=lambda data: 0), "write\\(\\) returned 0 for"),
        (Sink(result=lambda data: len(data) + 1), "write\\(\\) returned"),
        (Sink(result=lambda data: -1), "write\\(\\) returned -1 for"),
        (NonBlockingRaw(), "would block"),
    ],
    ids=["nothing-taken", "more-than-given", "negative", "raw-would-block"],
)
def test_writes_not_accepted_in_full_are_errors(tetra_doc, sink, message):
    with pytest.raises(o3.IOError, match=message):
        o3.write_to_stream(sink, tetra_doc)


@pytest.mark.parametrize("target", [None, b"bytes", "path.3mf", object()])
def test_stream_must_have_a_write_method(tetra_doc, target):
    with pytest.raises(TypeError, match="write\\(\\) method"):
        o3.write_to_stream(target, tetra_doc)


def test_library_errors_come_before_any_write():
    sink = Sink()
    with pytest.raises(o3.InputError, match="Document has no objects"):
        o3.write_to_stream(sink, o3.Document())
    assert sink.chunks == []


def test_document_cannot_be_changed_from_write(big_doc):
    refusals = []

    def write(data):
        if not refusals:  # the first piece leaves while the package is being made
            with pytest.raises(o3.InputError) as info:
                big_doc.build_items[0].partnumber = "changed"
            refusals.append(str(info.value))
        return len(data)

    o3.write_to_stream(Sink(result=write), big_doc, stored())
    assert refusals[0].startswith("Document is being written")
    assert big_doc.build_items[0].partnumber == ""


# ---------------------------------------------------------------------------
# Progress
# ---------------------------------------------------------------------------

def test_progress_property():
    opts = o3.WriteOptions()
    assert opts.progress is None

    def report(done, total):
        pass

    opts.progress = report
    assert opts.progress is report
    opts.progress = None
    assert opts.progress is None
    with pytest.raises(TypeError):
        opts.progress = 5
    assert opts.progress is None


def write_buffer(doc, opts, tmp_path):
    return o3.write_to_buffer(doc, opts)


def write_file(doc, opts, tmp_path):
    o3.write_to_file(tmp_path / "out.3mf", doc, opts)
    return (tmp_path / "out.3mf").read_bytes()


def write_stream(doc, opts, tmp_path):
    out = io.BytesIO()
    o3.write_to_stream(out, doc, opts)
    return out.getvalue()


WRITERS = [write_buffer, write_file, write_stream]


@pytest.mark.parametrize("write", WRITERS)
def test_progress_rises_to_the_total(big_doc, tmp_path, write):
    calls = []
    opts = o3.WriteOptions()
    opts.progress = lambda done, total: calls.append((done, total))
    data = write(big_doc, opts, tmp_path)
    total = 300 * 300 + 2 * 299 * 299  # vertices and triangles
    assert len(calls) >= 3
    assert {t for _, t in calls} == {total}
    dones = [d for d, _ in calls]
    assert dones == sorted(dones) and dones[-1] == total
    assert data == o3.write_to_buffer(big_doc)  # the same bytes as without progress


class Stop(Exception):
    pass


def stop_at_third_call():
    calls = iter(range(3))

    def report(done, total):
        if next(calls) == 2:
            raise Stop("cancelled")

    return report


@pytest.mark.parametrize("write", WRITERS)
def test_an_error_of_progress_aborts_the_write(big_doc, tmp_path, write):
    opts = o3.WriteOptions()
    opts.progress = stop_at_third_call()
    with pytest.raises(Stop, match="cancelled"):
        write(big_doc, opts, tmp_path)
    assert os.listdir(tmp_path) == []  # write_to_file leaves no file, not even a temporary one


def test_an_existing_file_survives_a_cancelled_write(big_doc, tmp_path):
    target = tmp_path / "out.3mf"
    target.write_bytes(b"old contents")
    opts = o3.WriteOptions()
    opts.progress = stop_at_third_call()
    with pytest.raises(Stop):
        o3.write_to_file(target, big_doc, opts)
    assert target.read_bytes() == b"old contents"
    assert os.listdir(tmp_path) == ["out.3mf"]


def test_progress_can_read_but_not_change_the_document(tetra_doc):
    seen = []

    def report(done, total):
        seen.append(len(tetra_doc.objects[0].vertex_array()))
        with pytest.raises(o3.InputError, match="Document is being written"):
            tetra_doc.build_items[0].uuid = "x"

    opts = o3.WriteOptions()
    opts.progress = report
    o3.write_to_buffer(tetra_doc, opts)
    assert seen and set(seen) == {4}
