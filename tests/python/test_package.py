"""The package ovelund_3mf: re-exports of the extension, as_mesh() and the one-call write()."""

import io
import os
import re
import shutil
import site
import subprocess
import sys
import tempfile
import textwrap
import zipfile

import numpy as np
import pytest

import _ovelund_3mf
import ovelund_3mf as o3
from conftest import TETRA_TRIANGLES, TETRA_VERTICES, grid_arrays


def test_every_name_of_the_extension_is_re_exported():
    public = [name for name in vars(_ovelund_3mf) if not name.startswith("_")]
    missing = [name for name in public if name not in o3.__all__]
    assert missing == []
    for name in public:
        assert getattr(o3, name) is getattr(_ovelund_3mf, name), name


def test_all_lists_exactly_the_public_names():
    assert sorted(o3.__all__) == sorted(set(o3.__all__))
    defined = {name for name in vars(o3) if not name.startswith("_")}
    assert set(o3.__all__) == defined
    assert {"write", "write_to_stream", "as_mesh"} <= set(o3.__all__)


def test_package_is_typed():
    assert os.path.isfile(os.path.join(os.path.dirname(o3.__file__), "py.typed"))
    for function in (o3.write, o3.as_mesh):
        assert function.__doc__ and function.__annotations__


# ---------------------------------------------------------------------------
# as_mesh: meshes, pairs and mesh-like objects
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("vertex_dtype", [np.float16, np.float32, np.float64, np.int8, np.int64, np.uint64])
@pytest.mark.parametrize(
    "face_dtype", [np.uint8, np.uint16, np.int16, np.int32, np.uint32, np.int64, np.uint64, np.float64]
)
def test_arrays_of_any_numeric_dtype(vertex_dtype, face_dtype):
    m = o3.as_mesh((TETRA_VERTICES.astype(vertex_dtype), TETRA_TRIANGLES.astype(face_dtype)))
    np.testing.assert_array_equal(m.vertex_array(), TETRA_VERTICES)
    np.testing.assert_array_equal(m.triangle_array(), TETRA_TRIANGLES)


def test_layouts_and_plain_lists_are_converted():
    vertices = np.asfortranarray(TETRA_VERTICES.astype(np.float64))
    faces = TETRA_TRIANGLES.T.copy().T  # a transposed view: not C-contiguous
    m = o3.as_mesh([vertices, faces])
    np.testing.assert_array_equal(m.triangle_array(), TETRA_TRIANGLES)
    m = o3.as_mesh((TETRA_VERTICES.tolist(), TETRA_TRIANGLES.tolist()))
    np.testing.assert_array_equal(m.vertex_array(), TETRA_VERTICES)


def test_a_mesh_is_taken_as_it_is(tetra):
    assert o3.as_mesh(tetra) is tetra


class MeshLike:
    def __init__(self, vertices, faces):
        self.vertices, self.faces = vertices, faces


def test_objects_with_vertices_and_faces():
    m = o3.as_mesh(MeshLike(TETRA_VERTICES.astype(np.float64), TETRA_TRIANGLES.astype(np.int64)))
    np.testing.assert_array_equal(m.triangle_array(), TETRA_TRIANGLES)


def with_vertex(row, value, dtype=np.float64):
    vertices = TETRA_VERTICES.astype(dtype)
    vertices[row, 1] = value
    return vertices, TETRA_TRIANGLES


def with_face(row, value, dtype=np.int64):
    faces = TETRA_TRIANGLES.astype(dtype)
    faces[row, 2] = value
    return TETRA_VERTICES, faces


@pytest.mark.parametrize(
    "arrays, message",
    [
        (with_vertex(2, np.nan), "vertices: coordinate nan at row 2 is not finite"),
        (with_vertex(1, -np.inf), "vertices: coordinate -inf at row 1 is not finite"),
        (with_vertex(3, 1e39), "vertices: coordinate 1e+39 at row 3 does not fit float32"),
        (with_vertex(0, np.inf, np.float32), "vertices: coordinate inf at row 0 is not finite"),
        ((TETRA_VERTICES[:, :2], TETRA_TRIANGLES), "vertices: expected shape (N, 3), got (4, 2)"),
        ((TETRA_VERTICES.astype(bool), TETRA_TRIANGLES), "vertices: expected a real numeric dtype, got bool"),
        ((TETRA_VERTICES.astype(complex), TETRA_TRIANGLES), "vertices: expected a real numeric dtype"),
        (([[0, 0], [1, 0, 0]], TETRA_TRIANGLES), "vertices: not a numeric array"),
        (with_face(1, -1), "faces: index -1 at row 1 is negative"),
        (with_face(3, -5, np.int8), "faces: index -5 at row 3 is negative"),
        (with_face(2, 2**32), "faces: index 4294967296 at row 2 does not fit uint32"),
        (with_face(2, 2**64 - 1, np.uint64), "faces: index 18446744073709551615 at row 2 does not fit uint32"),
        (with_face(0, 1.5, np.float64), "faces: index 1.5 at row 0 is not a whole number"),
        (with_face(0, np.nan, np.float32), "faces: index nan at row 0 is not a whole number"),
        (with_face(1, -2.0, np.float64), "faces: index -2.0 at row 1 is negative"),
        ((TETRA_VERTICES, TETRA_TRIANGLES.ravel()), "faces: expected shape (M, 3), got (12,)"),
        ((TETRA_VERTICES, TETRA_TRIANGLES.astype(bool)), "faces: expected a real numeric dtype, got bool"),
    ],
)
def test_values_that_do_not_fit_are_refused_clearly(arrays, message):
    with pytest.raises(o3.InputError) as info:
        o3.as_mesh(arrays)
    assert str(info.value).startswith(message)


def test_largest_index_is_accepted():
    m = o3.as_mesh(with_face(0, 2**32 - 1))
    assert m.triangle_array()[0, 2] == 2**32 - 1


@pytest.mark.parametrize(
    "value, message",
    [
        ((TETRA_VERTICES,), "expected a \\(vertices, faces\\) pair, got a tuple of 1 items"),
        ([TETRA_VERTICES, TETRA_TRIANGLES, TETRA_TRIANGLES], "got a list of 3 items"),
        (TETRA_VERTICES, "expected a Mesh, .* got ndarray"),
        (object(), "got object"),
    ],
)
def test_other_values_are_not_meshes(value, message):
    with pytest.raises(TypeError, match=message):
        o3.as_mesh(value)


# ---------------------------------------------------------------------------
# write(): one call
# ---------------------------------------------------------------------------

def read_model(data):
    with zipfile.ZipFile(io.BytesIO(data)) as package:
        return package.read("3D/3dmodel.model").decode()


def test_write_a_mesh_to_each_kind_of_target(tmp_path, tetra):
    # write() adds the rendered thumbnail by default.
    with_thumbnail = o3.WriteOptions()
    with_thumbnail.rendered_thumbnail = o3.ThumbnailOptions()
    expected = o3.write_to_buffer(single_object_document(tetra), with_thumbnail)
    o3.write(str(tmp_path / "a.3mf"), tetra)
    o3.write(tmp_path / "sub" / "b.3mf", tetra)
    o3.write(os.fsencode(tmp_path / "c.3mf"), tetra)
    out = io.BytesIO()
    o3.write(out, tetra)
    with tempfile.TemporaryFile() as file:
        o3.write(file, tetra)
        file.seek(0)
        from_tempfile = file.read()
    files = [tmp_path / "a.3mf", tmp_path / "sub" / "b.3mf", tmp_path / "c.3mf"]
    for data in [f.read_bytes() for f in files] + [out.getvalue(), from_tempfile]:
        assert data == expected


def single_object_document(mesh, unit=o3.Unit.Millimeter, name=""):
    builder = o3.DocumentBuilder().set_unit(unit)
    builder.add_build_item(builder.add_mesh_object(name, mesh))
    return builder.build()


def test_write_unit_name_watermark_and_options():
    out = io.BytesIO()
    watermark = o3.WatermarkConfig(b"id-7", b"secret", 1)
    vertices, faces = grid_arrays(30)
    vertices, faces = vertices.astype(np.float64), faces.astype(np.int64)
    o3.write(out, (vertices, faces), unit=o3.Unit.Inch, name="part <7>", watermark=watermark,
             compression=o3.WriteOptions.Compression.Store, compact_xml=True, vertex_precision=4)
    data = out.getvalue()
    model = read_model(data)
    assert 'unit="inch"' in model and 'name="part &lt;7&gt;"' in model
    assert "\n  " not in model  # compact
    with zipfile.ZipFile(io.BytesIO(data)) as package:
        assert {i.compress_type for i in package.infolist()} == {zipfile.ZIP_STORED}
    result = o3.detect_watermark(data, b"secret")
    assert result.has_l1_payload and result.payload == b"id-7"


def test_write_reports_progress():
    calls = []
    o3.write(io.BytesIO(), (TETRA_VERTICES, TETRA_TRIANGLES), progress=lambda d, t: calls.append((d, t)))
    assert calls[-1] == (8, 8)


@pytest.mark.parametrize(
    "options, error, message",
    [
        ({"compresion": o3.WriteOptions.Compression.Store}, TypeError, "unknown option\\(s\\) 'compresion'"),
        ({"opts": o3.WriteOptions()}, TypeError, "unknown option\\(s\\) 'opts'; the options are compression,"),
        ({"deterministic": 1}, TypeError, "option deterministic=1 refused"),
        ({"progress": "bar"}, TypeError, "option progress='bar' refused"),
        ({"vertex_precision": 0}, o3.InputError, "vertex_precision"),
    ],
)
def test_write_refuses_bad_options_and_leaves_no_file(tmp_path, tetra, options, error, message):
    with pytest.raises(error, match=message):
        o3.write(tmp_path / "out.3mf", tetra, **options)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize(
    "mesh, error, message",
    [
        (with_face(0, -1), o3.InputError, "faces: index -1 at row 0 is negative"),
        (with_face(0, 4), o3.InputError,
         re.escape('Object "" triangle 0 has out-of-range vertex index 4 (the mesh has 4 vertices, 0 to 3)')),
        ((np.zeros((0, 3)), np.zeros((0, 3))), o3.InputError, "has neither mesh nor components"),
        ("mesh.stl", TypeError, "got str"),
    ],
)
def test_write_refuses_bad_meshes_and_leaves_no_file(tmp_path, mesh, error, message):
    with pytest.raises(error, match=message):
        o3.write(tmp_path / "out.3mf", mesh)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("target", [None, 3, ["out.3mf"]])
def test_write_refuses_other_targets(tetra, target):
    with pytest.raises(TypeError, match="target must be a path or a binary file object"):
        o3.write(target, tetra)


# ---------------------------------------------------------------------------
# A trimesh mesh, written in one call and read back by lib3mf
# ---------------------------------------------------------------------------

def optional_module(name):
    try:
        return __import__(name)
    except Exception as error:
        message = f"{name} is not usable here ({error}); install it with 'pip install {name}'"
        if os.environ.get("CI") == "true":
            pytest.fail(message, pytrace=False)
        pytest.skip(message)


def lib3mf_mesh(data):
    lib3mf = optional_module("lib3mf")
    model = lib3mf.get_wrapper().CreateModel()
    model.QueryReader("3mf").ReadFromBuffer(data)
    meshes = model.GetMeshObjects()
    assert meshes.Count() == 1 and meshes.MoveNext()
    mesh = meshes.GetCurrentMeshObject()
    vertices = np.array([list(p.Coordinates) for p in mesh.GetVertices()])
    triangles = np.array([list(t.Indices) for t in mesh.GetTriangleIndices()])
    return mesh.GetName(), vertices, triangles


def cyclic_form(triangles):
    """Each triangle rotated to start at its smallest index: the order a watermark may change."""
    triangles = np.asarray(triangles)
    start = triangles.argmin(axis=1)
    rows = np.arange(len(triangles))[:, None]
    return triangles[rows, (start[:, None] + np.arange(3)) % 3]


@pytest.mark.parametrize("watermark", [None, o3.WatermarkConfig(b"tm", b"k", 1)], ids=["plain", "watermarked"])
def test_trimesh_mesh_written_in_one_call_reads_back_in_lib3mf(tmp_path, watermark):
    trimesh = optional_module("trimesh")
    sphere = trimesh.creation.icosphere(subdivisions=3)
    target = tmp_path / "sphere.3mf"
    o3.write(target, sphere, name="sphere", watermark=watermark)
    name, vertices, triangles = lib3mf_mesh(target.read_bytes())
    assert name == "sphere"
    np.testing.assert_allclose(vertices, sphere.vertices, atol=1e-6)
    np.testing.assert_array_equal(cyclic_form(triangles), cyclic_form(sphere.faces))
    if watermark is None:
        np.testing.assert_array_equal(triangles, sphere.faces)


# ---------------------------------------------------------------------------
# Type checking
# ---------------------------------------------------------------------------

USER_CODE = textwrap.dedent(
    """
    import io
    import numpy as np
    import ovelund_3mf

    mesh = ovelund_3mf.as_mesh((np.zeros((3, 3)), np.array([[0, 1, 2]])))
    view = mesh.vertex_array()
    ovelund_3mf.write(io.BytesIO(), mesh, unit=ovelund_3mf.Unit.Inch, name="a",
                      progress=lambda done, total: None)
    ovelund_3mf.write("out.3mf", (np.zeros((3, 3)), [[0, 1, 2]]))
    count: int = mesh.vertex_count
    config = ovelund_3mf.WatermarkConfig(b"id", anchor=ovelund_3mf.WatermarkAnchor.Geometry)
    found: ovelund_3mf.WatermarkAnchor = ovelund_3mf.detect_watermark_in_mesh(mesh, b"k").anchor
    package: ovelund_3mf.Document = ovelund_3mf.read("out.3mf")
    points = package.objects[0].vertex_array()
    vertices, faces = ovelund_3mf.read_mesh(io.BytesIO(b""))
    corner: np.float32 = vertices[0, 0]
    """
)


def test_mypy_accepts_typical_use_and_catches_misuse(tmp_path):
    if shutil.which("mypy") is None and importlib_missing("mypy"):
        pytest.skip("mypy is not installed")
    if not os.path.exists(os.path.join(os.path.dirname(_ovelund_3mf.__file__), "_ovelund_3mf.pyi")):
        pytest.skip("the extension module was built without its type stubs")
    good = tmp_path / "good.py"
    good.write_text(USER_CODE)
    bad = tmp_path / "bad.py"
    bad.write_text("import ovelund_3mf\novelund_3mf.write('a.3mf', 5, name=3)\n")
    # The package as the tests import it: from a build tree, or installed.
    env = dict(os.environ)
    location = os.path.dirname(os.path.dirname(o3.__file__))
    if location not in site.getsitepackages():
        env["MYPYPATH"] = location

    # Errors inside the extension's own stub are not the user's: an installed
    # package's are not reported either.
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\nstrict = True\n[mypy-_ovelund_3mf]\nignore_errors = True\n")

    def mypy(file):
        return subprocess.run([sys.executable, "-m", "mypy", "--no-incremental",
                               "--config-file", str(config), str(file)],
                              capture_output=True, text=True, env=env, cwd=tmp_path)

    result = mypy(good)
    assert result.returncode == 0, result.stdout + result.stderr
    result = mypy(bad)
    assert result.returncode == 1 and 'Argument "name" to "write" has incompatible type' in result.stdout


def importlib_missing(name):
    import importlib.util

    return importlib.util.find_spec(name) is None
