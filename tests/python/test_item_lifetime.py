"""Items of list properties never reach storage that a later change released.

Each case takes items, then changes the list's storage (assignment, append,
remove_degenerate_triangles), then reuses freed memory and reads and writes
the old items. They must keep the values they had, as detached copies, and
writing them must not reach the owner any more. (The suite is also run against
a build with AddressSanitizer, which reports any access to released storage.)
"""

import gc

import numpy as np
import pytest

import _ovelund_3mf as o3

N = 64


def churn(count=N):
    """Allocates and fills lists of the sizes just released, so freed blocks get reused."""
    keep = []
    for _ in range(8):
        m = o3.Mesh.from_arrays(np.full((count, 3), 7, np.float32), np.full((count, 3), 7, np.uint32))
        m.triangle_properties = [o3.TriangleProperty(7, 7, 7, 7)] * count
        keep.append(m)
    gc.collect()
    return keep


def numbered_mesh():
    i = np.arange(N, dtype=np.float32)
    vertices = np.stack([3 * i, i * i % 17, i % 5], axis=1)
    triangles = np.arange(3 * N, dtype=np.uint32).reshape(N, 3) % N
    m = o3.Mesh.from_arrays(vertices, triangles)
    m.triangle_properties = [o3.TriangleProperty(i, 0, 0, 0) for i in range(N)]
    return m


def take_items(m):
    return m.vertices, m.triangles, m.triangle_properties


def assert_items_unchanged(items):
    vertices, triangles, properties = items
    assert [v.x for v in vertices] == [3.0 * i for i in range(N)]
    assert [t.v1 for t in triangles] == [(3 * i) % N for i in range(N)]
    assert [p.pid for p in properties] == list(range(N))


def assign_all(m):
    m.vertices = [o3.Vec3f(1, 1, 1)]
    m.triangles = [o3.IndexTriangle(0, 0, 0)]
    m.triangle_properties = []


def append_other(m):
    other = numbered_mesh()
    m.append(other)


def append_itself(m):
    m.append(m)


def remove_degenerate(m):
    m.remove_degenerate_triangles()


@pytest.mark.parametrize("change", [assign_all, append_other, append_itself, remove_degenerate])
def test_items_outlive_the_storage_change(change):
    m = numbered_mesh()
    items = take_items(m)
    change(m)
    del m
    keep = churn()
    assert_items_unchanged(items)
    del keep


@pytest.mark.parametrize(
    "change, detached",
    [
        (assign_all, ("vertices", "triangles", "triangle_properties")),
        (append_other, ("vertices", "triangles", "triangle_properties")),
        (append_itself, ("vertices", "triangles", "triangle_properties")),
        (remove_degenerate, ("triangles", "triangle_properties")),
    ],
)
def test_writing_a_detached_item_does_not_reach_the_mesh(change, detached):
    m = numbered_mesh()
    firsts = {name: getattr(m, name)[0] for name in ("vertices", "triangles", "triangle_properties")}
    change(m)
    fields = {"vertices": "x", "triangles": "v1", "triangle_properties": "pid"}
    for name in detached:
        stored = [repr(x) for x in getattr(m, name)]
        setattr(firsts[name], fields[name], 99)
        assert getattr(firsts[name], fields[name]) == 99
        assert [repr(x) for x in getattr(m, name)] == stored
    for name in set(fields) - set(detached):  # untouched storage stays shared
        setattr(firsts[name], fields[name], 99)
        assert getattr(getattr(m, name)[0], fields[name]) == 99


def test_items_taken_after_a_change_refer_into_the_new_storage():
    m = numbered_mesh()
    old = m.vertices[0]
    m.append(m)
    new = m.vertices[0]
    new.x = 42.0
    assert m.vertices[0].x == 42.0 and old.x == 0.0
    m.remove_degenerate_triangles()
    m.vertices[1].y = 5.0
    assert m.vertices[1].y == 5.0


def test_repeated_changes_with_items_out():
    m = numbered_mesh()
    generations = []
    for _ in range(5):
        triangles = m.triangles
        generations.append((triangles, [repr(t) for t in triangles]))
        m.append(m)
        m.remove_degenerate_triangles()
        m.triangles = m.triangles[:N]
    del m
    keep = churn()
    for triangles, texts in generations:
        assert [repr(t) for t in triangles] == texts
    del keep


def test_member_of_an_item_outlives_the_assignment():
    group = o3.BaseMaterialGroup()
    group.materials = [o3.BaseMaterial(f"m{i}", o3.Color(i, 0, 0)) for i in range(N)]
    material = group.materials[5]
    color = material.display_color
    group.materials = []
    del group, material
    keep = [[o3.BaseMaterial("x" * 40, o3.Color(9, 9, 9)) for _ in range(N)] for _ in range(8)]
    assert color == o3.Color(5, 0, 0)
    del keep


def test_group_items_of_a_document_outlive_reassignment(tetra):
    builder = o3.DocumentBuilder()
    group_id = builder.add_base_material_group([o3.BaseMaterial(f"m{i}") for i in range(N)])
    builder.add_build_item(builder.add_mesh_object("box", tetra, pid=group_id, pindex=0))
    doc = builder.build()
    group = doc.base_material_groups[0]
    materials = group.materials
    group.materials = [o3.BaseMaterial("only")]
    assert [m.name for m in doc.base_material_groups[0].materials] == ["only"]
    del doc, group, builder
    gc.collect()
    assert [m.name for m in materials] == [f"m{i}" for i in range(N)]


def test_document_items_keep_the_document_alive(tetra):
    builder = o3.DocumentBuilder()
    builder.add_build_item(builder.add_mesh_object("box", tetra), o3.Transform.translation(1, 2, 3))
    doc = builder.build()
    item = doc.build_items[0]
    obj = doc.objects[0]
    del doc, builder
    gc.collect()
    churn()
    assert item.transform.m[9:] == [1.0, 2.0, 3.0]
    assert obj.name == "box"
