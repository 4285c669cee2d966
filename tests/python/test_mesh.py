"""Mesh: array import, list properties, counters and the mesh operations."""

import numpy as np
import pytest

import _ovelund_3mf as o3
from conftest import TETRA_TRIANGLES, TETRA_VERTICES


def test_empty_mesh():
    m = o3.Mesh()
    assert repr(m) == "Mesh(vertices=0, triangles=0)"
    assert m.empty and m.vertex_count == 0 and m.triangle_count == 0
    assert not m.has_triangle_properties
    assert m.vertices == [] and m.triangles == [] and m.triangle_properties == []
    assert repr(m.compute_bounding_box()) == repr(o3.BBox())
    assert m.remove_degenerate_triangles() == 0


def test_from_arrays_copies_float32_and_uint32_exactly(tetra):
    assert repr(tetra) == "Mesh(vertices=4, triangles=4)"
    assert [[v.x, v.y, v.z] for v in tetra.vertices] == TETRA_VERTICES.tolist()
    assert [[t.v1, t.v2, t.v3] for t in tetra.triangles] == TETRA_TRIANGLES.tolist()
    assert tetra.triangle_properties == []


def test_from_arrays_converts_float64_and_signed_indices():
    vertices = np.array([[0.1, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1e40]], dtype=np.float64)
    triangles = np.array([[0, 1, 2], [1, 2, 4294967295]], dtype=np.int64)
    m = o3.Mesh.from_arrays(vertices=vertices, triangles=triangles)
    assert m.vertex_count == 4 and m.triangle_count == 2
    assert m.vertices[0].x == float(np.float32(0.1))
    assert m.vertices[3].z == float("inf")
    assert m.triangles[1] == o3.IndexTriangle(1, 2, 4294967295)
    m32 = o3.Mesh.from_arrays(vertices, triangles[:1].astype(np.int32))
    assert m32.triangles == [o3.IndexTriangle(0, 1, 2)]


def test_from_arrays_keeps_no_reference_to_the_arrays():
    vertices, triangles = TETRA_VERTICES.copy(), TETRA_TRIANGLES.copy()
    m = o3.Mesh.from_arrays(vertices, triangles)
    vertices[:] = 9
    triangles[:] = 9
    assert m.vertices[0] == o3.Vec3f(0, 0, 0)
    assert m.triangles[0] == o3.IndexTriangle(0, 2, 1)


def test_from_arrays_accepts_read_only_and_buffer_protocol_arrays():
    vertices = TETRA_VERTICES.copy()
    vertices.flags.writeable = False
    m = o3.Mesh.from_arrays(memoryview(vertices), TETRA_TRIANGLES)
    assert m.vertex_count == 4


@pytest.mark.parametrize(
    "vertices, triangles",
    [
        (np.zeros((5, 3), np.float32), np.zeros((0, 3), np.uint32)),
        (np.zeros((0, 3), np.int8), np.zeros((4, 3), np.float32)),
        (np.zeros((0, 3), np.float32), np.zeros((0, 3), np.uint64)),
        (np.zeros((6, 3), np.float32)[::2], np.zeros((0, 3), np.uint32)),
    ],
)
def test_from_arrays_with_no_rows_gives_an_empty_mesh(vertices, triangles):
    m = o3.Mesh.from_arrays(vertices, triangles)
    assert m.vertex_count == 0 and m.triangle_count == 0


F32 = np.zeros((3, 3), np.float32)
U32 = np.zeros((1, 3), np.uint32)


@pytest.mark.parametrize(
    "vertices, triangles, message",
    [
        (np.zeros(3, np.float32), U32, "vertices: expected shape (N, 3)"),
        (np.zeros((3, 2), np.float32), U32, "vertices: expected shape (N, 3)"),
        (np.zeros((1, 3, 1), np.float32), U32, "vertices: expected shape (N, 3)"),
        (np.zeros((3, 2), np.float32), np.zeros(3, np.uint32), "vertices: expected shape (N, 3)"),
        (F32, np.zeros((3, 4), np.uint32), "triangles: expected shape (M, 3)"),
        (F32, np.zeros(3, np.uint32), "triangles: expected shape (M, 3)"),
        (np.zeros((3, 3), np.complex64), U32, "vertices: expected an array of real numbers, got complex64"),
        (np.zeros((3, 3), bool), U32, "vertices: expected an array of real numbers, got bool"),
        (F32, np.zeros((1, 3), np.float32), "triangles: expected an integer dtype, got float32"),
        (F32, np.array([[0, 1, -1]], np.int32), "triangles: row 0 column 2 holds -1, outside the uint32 range"),
        (F32, np.array([[0, 1, 2], [-5, 0, 0]], np.int64),
         "triangles: row 1 column 0 holds -5, outside the uint32 range"),
        (F32, np.array([[0, 1, 4294967296]], np.int64),
         "triangles: row 0 column 2 holds 4294967296, outside the uint32 range"),
        (F32, np.array([[0, 1, 2**64 - 1]], np.uint64),
         "triangles: row 0 column 2 holds 18446744073709551615, outside the uint32 range"),
        (F32, np.zeros((2, 3), np.int64)[::2] - 1, "triangles: row 0 column 0 holds -1, outside the uint32 range"),
    ],
)
def test_from_arrays_errors(vertices, triangles, message):
    with pytest.raises(o3.InputError) as info:
        o3.Mesh.from_arrays(vertices, triangles)
    assert str(info.value) == message


# Arrays as NumPy users hold them: views with any strides (reordered
# columns, every other row, transposes, Fortran order, reversed) and any
# real dtype are read as the values they show.
@pytest.mark.parametrize(
    "vertices, triangles",
    [
        (TETRA_VERTICES, TETRA_TRIANGLES[:, [2, 0, 1]]),
        (np.repeat(TETRA_VERTICES, 2, axis=0)[::2], TETRA_TRIANGLES),
        (np.asfortranarray(TETRA_VERTICES.astype(np.float64)), np.asfortranarray(TETRA_TRIANGLES)),
        (TETRA_VERTICES.T.copy().T, TETRA_TRIANGLES.T.copy().T),
        (np.hstack([TETRA_VERTICES, TETRA_VERTICES])[:, :3], TETRA_TRIANGLES[::-1]),
        (TETRA_VERTICES.astype(np.float16), TETRA_TRIANGLES.astype(np.uint8)),
        (TETRA_VERTICES.astype(np.int16), TETRA_TRIANGLES.astype(np.int16)),
        (TETRA_VERTICES.astype(np.uint64), TETRA_TRIANGLES.astype(np.uint64)),
        (TETRA_VERTICES.astype(np.int64)[::-1], TETRA_TRIANGLES.astype(np.int64)),
    ],
)
def test_from_arrays_reads_any_strides_and_real_dtype(vertices, triangles):
    mesh = o3.Mesh.from_arrays(vertices, triangles)
    assert [(v.x, v.y, v.z) for v in mesh.vertices] == [tuple(map(float, row)) for row in np.asarray(vertices, np.float64)]
    assert [(t.v1, t.v2, t.v3) for t in mesh.triangles] == [tuple(map(int, row)) for row in triangles]


@pytest.mark.parametrize("bad", [[[0, 0, 0]], "abc", None, 3])
def test_from_arrays_refuses_non_arrays(bad):
    with pytest.raises(TypeError):
        o3.Mesh.from_arrays(bad, TETRA_TRIANGLES)


def test_list_items_refer_into_the_mesh(tetra):
    tetra.vertices[0].x = 5.0
    tetra.triangles[1].v3 = 0
    assert tetra.vertices[0].x == 5.0
    assert tetra.triangles[1] == o3.IndexTriangle(0, 1, 0)


def test_changing_the_returned_list_does_not_change_the_mesh(tetra):
    vertices = tetra.vertices
    vertices.append(o3.Vec3f())
    vertices.reverse()
    assert tetra.vertex_count == 4
    assert tetra.vertices[0] == o3.Vec3f(0, 0, 0)


def test_items_keep_the_mesh_alive():
    vertex = o3.Mesh.from_arrays(TETRA_VERTICES, TETRA_TRIANGLES).vertices[1]
    import gc

    gc.collect()
    assert vertex == o3.Vec3f(1, 0, 0)


@pytest.mark.parametrize(
    "name, item, field",
    [("vertices", o3.Vec3f(1, 2, 3), "x"), ("triangles", o3.IndexTriangle(0, 1, 2), "v1"),
     ("triangle_properties", o3.TriangleProperty(1, 0, 0, 0), "pid")],
)
def test_list_assignment_copies_items(name, item, field):
    m = o3.Mesh()
    setattr(m, name, (item, item))
    stored = getattr(m, name)
    assert stored == [item, item]
    assert type(stored[0]) is type(item) and stored[0] is not item
    setattr(item, field, 7)
    assert getattr(getattr(m, name)[0], field) != 7


@pytest.mark.parametrize(
    "name, good, bad",
    [
        ("vertices", o3.Vec3f(), (1.0, 2.0, 3.0)),
        ("vertices", o3.Vec3f(), o3.IndexTriangle()),
        ("triangles", o3.IndexTriangle(), 3),
        ("triangle_properties", o3.TriangleProperty(), None),
    ],
)
def test_list_assignment_with_a_wrong_item_changes_nothing(tetra, name, good, bad):
    before = getattr(tetra, name)
    with pytest.raises(TypeError):
        setattr(tetra, name, [good, bad])
    assert getattr(tetra, name) == before


@pytest.mark.parametrize("bad", [5, None, "ab"])
def test_list_assignment_needs_a_sequence(tetra, bad):
    with pytest.raises(TypeError):
        tetra.vertices = bad
    assert tetra.vertex_count == 4


def test_derived_properties():
    m = o3.Mesh()
    m.vertices = [o3.Vec3f()] * 3
    assert m.empty and m.vertex_count == 3
    m.triangle_properties = [o3.TriangleProperty()]
    assert m.has_triangle_properties and m.triangle_count == 0
    m.triangles = [o3.IndexTriangle(0, 1, 2)] * 2
    assert not m.empty
    with pytest.raises(AttributeError):
        m.triangle_count = 1


def test_validate_and_remove_degenerate_triangles():
    m = o3.Mesh.from_arrays(
        TETRA_VERTICES, np.array([[0, 1, 2], [1, 1, 2], [0, 2, 3], [0, 0, 9]], np.uint32)
    )
    m.triangle_properties = [o3.TriangleProperty(p, 0, 0, 0) for p in range(4)]
    result = m.validate()
    assert (result.degenerate_count, result.out_of_range_count) == (1, 1)
    assert repr(result) == "ValidationResult(degenerate=1, out_of_range=1)"
    assert not result.valid()
    assert m.remove_degenerate_triangles() == 2
    assert m.triangles == [o3.IndexTriangle(0, 1, 2), o3.IndexTriangle(0, 2, 3)]
    assert [p.pid for p in m.triangle_properties] == [0, 2]
    assert m.validate().valid()


def test_degenerate_triangles_alone_leave_the_result_valid():
    m = o3.Mesh.from_arrays(TETRA_VERTICES, np.array([[1, 1, 2]] * 5, np.uint32))
    result = m.validate()
    assert result.degenerate_count == 5 and result.valid()


def test_compute_bounding_box(tetra):
    tetra.vertices = tetra.vertices + [o3.Vec3f(-1, 5, 0.5)]
    box = tetra.compute_bounding_box()
    assert (box.min, box.max) == (o3.Vec3f(-1, 0, 0), o3.Vec3f(1, 5, 1))


def test_append_shifts_indices_and_pads_properties(tetra):
    other = o3.Mesh.from_arrays(TETRA_VERTICES[:3], np.array([[0, 1, 2]], np.uint32))
    other.triangle_properties = [o3.TriangleProperty(5, 1, 1, 1)]
    tetra.append(other=other)
    assert tetra.vertex_count == 7 and tetra.triangle_count == 5
    assert tetra.triangles[4] == o3.IndexTriangle(4, 5, 6)
    assert [p.pid for p in tetra.triangle_properties] == [0, 0, 0, 0, 5]
    assert other.vertex_count == 3


def test_append_of_a_mesh_without_vertices_changes_nothing(tetra):
    other = o3.Mesh()
    other.triangles = [o3.IndexTriangle(0, 1, 2)]
    tetra.append(other)
    assert tetra.triangle_count == 4


def test_append_to_itself_appends_the_contents_before_the_call(tetra):
    tetra.triangle_properties = [o3.TriangleProperty(i, 0, 0, 0) for i in range(4)]
    tetra.append(tetra)
    assert tetra.vertex_count == 8 and tetra.triangle_count == 8
    assert tetra.triangles[4:] == [
        o3.IndexTriangle(t.v1 + 4, t.v2 + 4, t.v3 + 4) for t in tetra.triangles[:4]
    ]
    assert tetra.vertices[4:] == tetra.vertices[:4]
    assert [p.pid for p in tetra.triangle_properties] == [0, 1, 2, 3] * 2


def test_append_refuses_non_meshes(tetra):
    with pytest.raises(TypeError):
        tetra.append([o3.Vec3f()])
