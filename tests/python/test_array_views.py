"""vertex_array() and triangle_array(): read-only NumPy views of mesh storage.

A view shares the mesh's memory, keeps its owner alive and must never reach
storage that a later change of the mesh released: it then keeps the contents
it had. (The suite also runs against a build with AddressSanitizer, which
reports any read of released storage.)
"""

import gc

import numpy as np
import pytest

import _ovelund_3mf as o3
from conftest import TETRA_TRIANGLES, TETRA_VERTICES, single_object_document
from test_item_lifetime import (
    append_itself,
    append_other,
    assign_all,
    churn,
    numbered_mesh,
    remove_degenerate,
)


def test_views_show_the_mesh_without_copying(tetra):
    vertices, triangles = tetra.vertex_array(), tetra.triangle_array()
    assert (vertices.dtype, vertices.shape) == (np.float32, (4, 3))
    assert (triangles.dtype, triangles.shape) == (np.uint32, (4, 3))
    np.testing.assert_array_equal(vertices, TETRA_VERTICES)
    np.testing.assert_array_equal(triangles, TETRA_TRIANGLES)
    # Two views of one mesh are the same memory, and a change made through an
    # item of the list property shows in a view taken before it.
    assert np.shares_memory(vertices, tetra.vertex_array())
    assert np.shares_memory(triangles, tetra.triangle_array())
    tetra.vertices[2].y = 7.5
    tetra.triangles[3].v2 = 1
    assert vertices[2, 1] == 7.5 and triangles[3, 1] == 1


@pytest.mark.parametrize("method", ["vertex_array", "triangle_array"])
def test_views_are_read_only(tetra, method):
    view = getattr(tetra, method)()
    assert not view.flags.writeable
    with pytest.raises(ValueError):
        view[0, 0] = 1
    with pytest.raises(ValueError):
        view.setflags(write=True)


def test_views_of_an_empty_mesh_have_no_rows():
    m = o3.Mesh()
    assert m.vertex_array().shape == (0, 3) and m.vertex_array().dtype == np.float32
    assert m.triangle_array().shape == (0, 3) and m.triangle_array().dtype == np.uint32


def test_views_keep_the_mesh_alive():
    m = numbered_mesh()
    vertices, triangles = m.vertex_array(), m.triangle_array()
    expected = vertices.copy(), triangles.copy()
    del m
    keep = churn()
    np.testing.assert_array_equal(vertices, expected[0])
    np.testing.assert_array_equal(triangles, expected[1])
    del keep


@pytest.mark.parametrize("change", [assign_all, append_other, append_itself, remove_degenerate])
def test_views_keep_their_contents_after_a_storage_change(change):
    m = numbered_mesh()
    vertices, triangles = m.vertex_array(), m.triangle_array()
    expected = vertices.copy(), triangles.copy()
    change(m)
    # The mesh goes on with fresh storage; the old views keep the old one.
    assert not np.shares_memory(triangles, m.triangle_array())
    del m
    keep = churn()
    np.testing.assert_array_equal(vertices, expected[0])
    np.testing.assert_array_equal(triangles, expected[1])
    del keep


def test_views_taken_after_a_change_show_the_new_storage():
    m = numbered_mesh()
    old = m.vertex_array()
    m.append(m)
    new = m.vertex_array()
    assert new.shape == (2 * len(old), 3) and not np.shares_memory(old, new)
    m.vertices[0].x = 42.0
    assert new[0, 0] == 42.0 and old[0, 0] == 0.0


def test_mutations_after_a_view_change_only_the_mesh():
    m = numbered_mesh()
    view = m.triangle_array()
    m.triangles = [o3.IndexTriangle(1, 2, 3)]
    np.testing.assert_array_equal(m.triangle_array(), [[1, 2, 3]])
    assert view.shape == (len(view), 3) and len(view) > 1


def plain_numbered_mesh():
    m = numbered_mesh()
    m.triangle_properties = []
    return m


def built_document():
    builder = o3.DocumentBuilder()
    box = builder.add_mesh_object("box", plain_numbered_mesh())
    tetra = builder.add_mesh_object("tetra", o3.Mesh.from_arrays(TETRA_VERTICES, TETRA_TRIANGLES))
    group = builder.add_component_object("both", [o3.Component(box), o3.Component(tetra)])
    builder.add_build_item(group)
    return builder.build()


def test_views_of_document_objects():
    doc = built_document()
    box, tetra, group = doc.objects
    np.testing.assert_array_equal(box.vertex_array(), plain_numbered_mesh().vertex_array())
    np.testing.assert_array_equal(tetra.triangle_array(), TETRA_TRIANGLES)
    assert np.shares_memory(box.vertex_array(), doc.objects[0].vertex_array())
    assert not box.vertex_array().flags.writeable
    assert group.vertex_array().shape == (0, 3) and group.triangle_array().shape == (0, 3)


def test_views_of_document_objects_keep_the_document_alive():
    doc = built_document()
    vertices, triangles = doc.objects[1].vertex_array(), doc.objects[1].triangle_array()
    del doc
    gc.collect()
    keep = churn()
    np.testing.assert_array_equal(vertices, TETRA_VERTICES)
    np.testing.assert_array_equal(triangles, TETRA_TRIANGLES)
    del keep


def test_document_views_are_unaffected_by_the_source_mesh(tetra):
    doc = single_object_document(tetra)
    view = doc.objects[0].vertex_array()
    tetra.vertices = [o3.Vec3f(9, 9, 9)]
    np.testing.assert_array_equal(view, TETRA_VERTICES)
