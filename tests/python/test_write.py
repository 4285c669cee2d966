"""Write options, watermark records and the four module functions."""

import io
import os
import pathlib
import re
import zipfile

import numpy as np
import pytest

import _ovelund_3mf as o3
from conftest import TETRA_TRIANGLES, TETRA_VERTICES, grid_arrays, single_object_document


@pytest.fixture
def grid_doc():
    # 338 triangles: room for a one-byte payload three times over.
    return single_object_document(o3.Mesh.from_arrays(*grid_arrays(14)), "grid")


def stored_options():
    opts = o3.WriteOptions()
    opts.compression = o3.WriteOptions.Compression.Store
    return opts


def test_write_options_defaults():
    opts = o3.WriteOptions()
    assert opts.compression is o3.WriteOptions.Compression.Auto
    assert (opts.compression_threshold, opts.deflate_level, opts.vertex_precision) == (16384, 1, 9)
    assert opts.deterministic is True and opts.compact_xml is False
    assert (opts.watermark.payload, opts.watermark.key, opts.watermark.repetition) == (b"", b"", 3)
    assert opts.rendered_thumbnail is None


@pytest.mark.parametrize(
    "name, good, bad",
    [
        ("compression_threshold", 2**64 - 1, 2**64),
        ("compression_threshold", 0, -1),
        ("deflate_level", -(2**31), 2**31),
        ("vertex_precision", 17, 1.5),
        ("deterministic", False, 0),
        ("compact_xml", True, None),
        ("watermark", o3.WatermarkConfig(b"x"), b"x"),
        ("rendered_thumbnail", o3.ThumbnailOptions(8, 9, o3.ThumbnailView.Front), b"x"),
        ("rendered_thumbnail", None, 256),
    ],
)
def test_write_options_conversions(name, good, bad):
    opts = o3.WriteOptions()
    setattr(opts, name, good)
    before = getattr(opts, name)
    with pytest.raises(TypeError):
        setattr(opts, name, bad)
    after = getattr(opts, name)
    assert repr(after) == repr(before)


def test_watermark_config():
    config = o3.WatermarkConfig(b"abc", b"0123456789", 5)
    assert repr(config) == "WatermarkConfig(payload=3B, key=10B, repetition=5, anchor=Index)"
    assert repr(o3.WatermarkConfig()) == (
        "WatermarkConfig(payload=0B, key=0B, repetition=3, anchor=Index)")
    assert o3.WatermarkConfig().anchor is o3.WatermarkAnchor.Index
    config.anchor = o3.WatermarkAnchor.Geometry
    assert repr(config).endswith("repetition=5, anchor=Geometry)")
    assert o3.WatermarkConfig(anchor=o3.WatermarkAnchor.Geometry).anchor is o3.WatermarkAnchor.Geometry
    with pytest.raises(TypeError):
        config.anchor = 7
    assert config.anchor is o3.WatermarkAnchor.Geometry
    config.payload = b"\x00" * 7
    assert config.payload == b"\x00" * 7
    with pytest.raises(TypeError):
        config.key = bytearray(b"k")
    with pytest.raises(TypeError):
        config.repetition = 2**31
    assert config.key == b"0123456789"


def test_watermark_of_options_refers_into_the_options():
    opts = o3.WriteOptions()
    opts.watermark.payload = b"id"
    opts.watermark.repetition = 1
    assert (opts.watermark.payload, opts.watermark.repetition) == (b"id", 1)


def test_watermark_result_defaults():
    result = o3.WatermarkResult()
    assert repr(result) == "WatermarkResult(l2=no, l1=no)"
    assert (result.has_l2_signature, result.has_l1_payload, result.payload_truncated) == (False, False, False)
    assert result.payload == b""
    with pytest.raises(AttributeError):
        result.payload = b"x"


def test_write_to_buffer_gives_a_readable_deterministic_package(tetra_doc):
    data = o3.write_to_buffer(tetra_doc)
    assert isinstance(data, bytes) and data[:4] == b"PK\x03\x04"
    assert data == o3.write_to_buffer(tetra_doc, o3.WriteOptions())
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        names = archive.namelist()
        model = archive.read("3D/3dmodel.model")
    assert "[Content_Types].xml" in names and names[-1] == "3D/3dmodel.model"
    assert b'<object id="1" name="box"' in model


def test_options_reach_the_writer(tetra_doc):
    compact = stored_options()
    compact.compact_xml = True
    data = o3.write_to_buffer(tetra_doc, opts=compact)
    assert b"\n    <vertex" not in data and b"<vertex" in data
    assert o3.write_to_buffer(tetra_doc) != o3.write_to_buffer(tetra_doc, stored_options())


@pytest.mark.parametrize("make_path", [str, pathlib.Path, lambda p: os.fsencode(str(p))])
def test_write_to_file_accepts_path_forms(tmp_path, tetra_doc, make_path):
    target = tmp_path / "nested" / "out.3mf"
    assert o3.write_to_file(make_path(target), tetra_doc) == o3.WatermarkFit()  # nothing to embed
    assert target.read_bytes() == o3.write_to_buffer(tetra_doc)
    assert sorted(p.name for p in target.parent.iterdir()) == ["out.3mf"]


@pytest.mark.parametrize("bad", ["a\0b.3mf", b"a\0b.3mf", 5, None])
def test_write_to_file_refuses_unusable_paths(tmp_path, monkeypatch, tetra_doc, bad):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError):
        o3.write_to_file(bad, tetra_doc)
    assert list(tmp_path.iterdir()) == []


def test_write_to_file_reports_library_errors(tmp_path, tetra_doc):
    with pytest.raises(o3.InputError, match="^3MF output path is empty$"):
        o3.write_to_file("", tetra_doc)
    target = tmp_path / "keep.3mf"
    target.write_bytes(b"old")
    with pytest.raises(o3.InputError, match="^Document has no objects$"):
        o3.write_to_file(target, o3.Document())
    assert target.read_bytes() == b"old"


def test_write_functions_refuse_wrong_arguments(tetra_doc):
    for call in (lambda: o3.write_to_buffer(None), lambda: o3.write_to_buffer(tetra_doc, {}),
                 lambda: o3.write_to_file("x.3mf", tetra_doc, o3.WatermarkConfig())):
        with pytest.raises(TypeError):
            call()


def test_l2_signature(tetra_doc):
    data = o3.write_to_buffer(tetra_doc)
    assert o3.has_l2_signature(data) is True
    assert o3.has_l2_signature(data[:11]) is False
    plain = io.BytesIO()
    with zipfile.ZipFile(plain, "w") as archive:
        archive.writestr("3D/3dmodel.model", "<model/>")
    assert o3.has_l2_signature(plain.getvalue()) is False
    result = o3.detect_watermark(data)
    assert repr(result) == "WatermarkResult(l2=yes, l1=no)"


def test_watermark_round_trip(grid_doc):
    opts = o3.WriteOptions()
    opts.watermark = o3.WatermarkConfig(b"\x5a", b"secret")
    data = o3.write_to_buffer(grid_doc, opts)
    found = o3.detect_watermark(data, key=b"secret")
    assert (found.has_l2_signature, found.has_l1_payload, found.payload_truncated) == (True, True, False)
    assert found.payload == b"\x5a"
    assert found.anchor is o3.WatermarkAnchor.Index
    assert repr(found) == "WatermarkResult(l2=yes, l1=yes, payload=1B, anchor=Index)"
    for key in (b"other", b""):
        other = o3.detect_watermark(data, key)
        assert (other.has_l2_signature, other.has_l1_payload, other.payload) == (True, False, b"")


def test_truncated_watermark_is_reported(grid_doc):
    opts = o3.WriteOptions()
    payload = bytes(range(60))  # a frame of 71 bytes needs 568 triangles at repetition 1
    opts.watermark = o3.WatermarkConfig(payload, b"k", 1)
    with pytest.warns(o3.WatermarkFitWarning, match="only the first 31 of 60 payload bytes fit"):
        package = o3.write_to_buffer(grid_doc, opts)
    found = o3.detect_watermark(package, b"k")
    assert found.has_l1_payload and found.payload_truncated
    assert 0 < len(found.payload) < len(payload) and payload.startswith(found.payload)
    assert repr(found) == (
        f"WatermarkResult(l2=yes, l1=yes, payload={len(found.payload)}B, anchor=Index, truncated)")


# Detection reads a package from bytes, anything bytes-like, a path or a
# binary file object, with the same result.
def test_detection_reads_bytes_paths_and_files(grid_doc, tmp_path):
    opts = o3.WriteOptions()
    opts.watermark = o3.WatermarkConfig(b"found", b"k", 1)
    package = o3.write_to_buffer(grid_doc, opts)
    path = tmp_path / "in.3mf"
    path.write_bytes(package)
    expected = o3.detect_watermark(package, b"k")
    assert expected.payload == b"found"
    sources = {
        "bytearray": lambda: bytearray(package),
        "memoryview": lambda: memoryview(package),
        "NumPy uint8": lambda: np.frombuffer(package, np.uint8),
        "str path": lambda: str(path),
        "Path": lambda: path,
        "open file": lambda: open(path, "rb"),
        "BytesIO": lambda: io.BytesIO(package),
    }
    for name, source in sources.items():
        data = source()
        assert repr(o3.detect_watermark(data, b"k")) == repr(expected), name
        assert o3.has_l2_signature(source()) is True, name
        if hasattr(data, "close"):
            data.close()


@pytest.mark.parametrize("bad, message", [
    (None, "got NoneType"),
    (3, "got int"),
    (io.StringIO("PK"), "read() gave str, not bytes; open the file in binary mode"),
    (memoryview(b"PKPK")[::2], "is not C-contiguous"),
])
def test_detection_refuses_what_holds_no_bytes(bad, message):
    with pytest.raises((TypeError, BufferError, ValueError), match=re.escape(message)):
        o3.detect_watermark(bad)
    with pytest.raises(TypeError):
        o3.detect_watermark(b"PK", "key as text")


def test_detection_of_a_path_that_cannot_be_read_names_it(tmp_path):
    for path, reason in [(tmp_path / "missing.3mf", "No such file or directory"), (tmp_path, "is a directory")]:
        with pytest.raises(o3.IOError, match=re.escape(f"{path}: {reason}")):
            o3.detect_watermark(path)


def test_detection_of_foreign_data_is_a_result():
    assert repr(o3.detect_watermark(b"not a zip at all" * 10, b"k")) == "WatermarkResult(l2=no, l1=no)"
    assert repr(o3.detect_watermark(b"")) == "WatermarkResult(l2=no, l1=no)"


def _tetra_builder(vertices=None, triangles=None):
    mesh = o3.Mesh.from_arrays(TETRA_VERTICES if vertices is None else vertices,
                               TETRA_TRIANGLES if triangles is None else triangles)
    builder = o3.DocumentBuilder()
    builder.add_build_item(builder.add_mesh_object("box", mesh))
    return builder


def _with_vertex(value):
    vertices = TETRA_VERTICES.copy()
    vertices[1, 2] = value
    return _tetra_builder(vertices=vertices)


def _with_triangle(triangle):
    triangles = TETRA_TRIANGLES.copy()
    triangles[2] = triangle
    return _tetra_builder(triangles=triangles)


# Each of these documents was built and written before as a package that a
# 3MF reader refuses (or whose XML is not well formed).
@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: _with_triangle([3, 1, 3]),
         'Object "box" triangle 2 repeats a vertex index; its three vertices must be distinct'
         ' (Mesh::RemoveDegenerateTriangles, in Python remove_degenerate_triangles(), drops such triangles)'),
        (lambda: _with_vertex(float("nan")), 'Object "box" vertex 1 has a non-finite coordinate'),
        (lambda: _with_vertex(float("inf")), 'Object "box" vertex 1 has a non-finite coordinate'),
        (lambda: _tetra_builder().add_metadata("Title", "a\ufffeb"),
         "Metadata 0 value holds U+FFFE at byte 1, which XML cannot carry"),
        (lambda: _tetra_builder().add_namespace("x onload", "urn:x"),
         'Namespace prefix "x onload" is not an XML name without a colon'),
        (lambda: _tetra_builder().add_custom_part(o3.CustomPart("/3D/3dmodel.model", "", b"x")),
         'Custom part 0 path "/3D/3dmodel.model" names the part "3D/3dmodel.model" that the '
         "writer generates"),
    ],
    ids=["repeated-index", "nan", "inf", "u+fffe", "prefix", "custom-part-path"],
)
def test_documents_readers_refuse_are_refused_by_build(make, message):
    builder = make()
    with pytest.raises(o3.InputError) as info:
        builder.build()
    assert str(info.value) == message


@pytest.mark.parametrize("precision", [0, -1, 59])
def test_vertex_precision_is_checked_before_anything_is_written(tmp_path, tetra_doc, precision):
    target = tmp_path / "out.3mf"
    target.write_bytes(b"previous")
    opts = o3.WriteOptions()
    opts.vertex_precision = precision
    message = f"^vertex_precision must be between 1 and 58, got {precision}$"
    with pytest.raises(o3.InputError, match=message):
        o3.write_to_file(target, tetra_doc, opts)
    assert target.read_bytes() == b"previous"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.3mf"]
    with pytest.raises(o3.InputError, match=message):
        o3.write_to_buffer(tetra_doc, opts)


def test_detection_in_a_mesh_of_any_content():
    assert repr(o3.detect_watermark_in_mesh(o3.Mesh())) == "WatermarkResult(l2=no, l1=no)"
    mesh = o3.Mesh()
    mesh.vertices = [o3.Vec3f(0, 0, 0), o3.Vec3f(float("nan"), 0, 0), o3.Vec3f(0, 1, 0)]
    mesh.triangles = [o3.IndexTriangle(0, 1, 2), o3.IndexTriangle(0, 2, 99)] * 200
    found = o3.detect_watermark_in_mesh(mesh, key=b"k")
    assert (found.has_l2_signature, found.has_l1_payload, found.anchor) == (
        False, False, o3.WatermarkAnchor.Index)
    with pytest.raises(TypeError):
        o3.detect_watermark_in_mesh(mesh, "k")
