"""Reading packages back: read() into a Document with array views, read_mesh() into one placed mesh."""

import gc
import io

import numpy as np
import pytest

import _ovelund_3mf as o3
import ovelund_3mf
from conftest import TETRA_TRIANGLES, TETRA_VERTICES, grid_arrays, lib3mf_or_skip


def translation(x, y, z):
    matrix = np.eye(4)
    matrix[:3, 3] = (x, y, z)
    return o3.Transform.from_matrix(matrix)


def rotation_z_then(x, y, z):
    """A quarter turn about z followed by a move: (1, 0, 0) goes to (x, y + 1, z)."""
    matrix = np.array([[0, -1, 0, x], [1, 0, 0, y], [0, 0, 1, z], [0, 0, 0, 1]], dtype=float)
    return o3.Transform.from_matrix(matrix)


def tetra_mesh(scale=1.0):
    return o3.Mesh.from_arrays(TETRA_VERTICES * np.float32(scale), TETRA_TRIANGLES)


def plain():
    b = o3.DocumentBuilder()
    b.add_build_item(b.add_mesh_object("tetra", tetra_mesh()))
    return b.build()


def materials():
    b = o3.DocumentBuilder()
    group = b.add_base_material_group([o3.BaseMaterial("red", o3.Color(255, 0, 0)),
                                       o3.BaseMaterial("blue", o3.Color(0, 0, 255))])
    b.add_build_item(b.add_mesh_object("tetra", tetra_mesh(), group, 1))
    return b.build()


def colours():
    b = o3.DocumentBuilder()
    tetra = b.add_mesh_object("tetra", tetra_mesh())
    b.set_face_colors(tetra, np.array([[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 0, 0]], np.uint8))
    b.add_build_item(tetra)
    return b.build()


def components():
    """Two meshes placed by an assembly, the assembly and one mesh placed by the build."""
    b = o3.DocumentBuilder()
    small = b.add_mesh_object("small", tetra_mesh())
    large = b.add_mesh_object("large", tetra_mesh(3))
    assembly = b.add_component_object("assembly", [o3.Component(small, translation(10, 0, 0)),
                                                   o3.Component(large, rotation_z_then(0, 0, 5))])
    b.add_build_item(assembly, translation(0, 20, 0))
    b.add_build_item(small, translation(-4, 0, 0))
    return b.build()


def extras():
    b = o3.DocumentBuilder()
    b.set_unit(o3.Unit.Inch)
    b.add_metadata("Title", "read back")
    part = b.add_mesh_object("tetra", tetra_mesh())
    b.add_object_metadata(part, "note", "kept")
    b.add_build_item(part, partnumber="item-1")
    b.set_thumbnail(b"\x89PNG\r\n\x1a\n" + bytes(range(40)), "image/png")
    b.add_custom_part(o3.CustomPart("Metadata/notes.txt", "text/plain", b"notes"))
    return b.build()


def production():
    b = o3.DocumentBuilder()
    b.add_build_item(b.add_mesh_object("one", tetra_mesh()))
    b.add_build_item(b.add_mesh_object("two", tetra_mesh(2)))
    b.enable_production()
    return b.build()


DOCUMENTS = {"plain": plain, "materials": materials, "colours": colours, "components": components,
             "extras": extras, "production": production}


RECORD_FIELDS = ["unit", "language", "metadata", "base_material_groups", "color_groups", "objects",
                 "build_items", "thumbnail", "custom_parts", "custom_relationships",
                 "custom_content_types", "production"]


@pytest.mark.parametrize("make", DOCUMENTS.values(), ids=DOCUMENTS.keys())
def test_written_documents_read_back_equal(make):
    doc = make()
    data = o3.write_to_buffer(doc)
    again = ovelund_3mf.read(data)
    # The namespaces the writer declares by itself (the materials' with colour
    # groups) come back among the declared ones; written again they are the same.
    for field in RECORD_FIELDS:
        assert getattr(again, field) == getattr(doc, field), field
    assert o3.write_to_buffer(again) == data
    for read_object, written in zip(again.objects, doc.objects):
        np.testing.assert_array_equal(read_object.vertex_array(), written.vertex_array())
        np.testing.assert_array_equal(read_object.triangle_array(), written.triangle_array())


def test_records_read_back():
    doc = ovelund_3mf.read(o3.write_to_buffer(extras()))
    assert doc.unit == o3.Unit.Inch
    assert [(m.name, m.value) for m in doc.metadata] == [("Title", "read back")]
    assert [(m.name, m.value) for m in doc.objects[0].metadata] == [("note", "kept")]
    assert doc.build_items[0].partnumber == "item-1"
    assert doc.thumbnail.content_type == "image/png" and doc.thumbnail.data.endswith(bytes(range(40)))
    assert [(p.path_in_zip, p.data) for p in doc.custom_parts] == [("Metadata/notes.txt", b"notes")]
    coloured = ovelund_3mf.read(o3.write_to_buffer(colours()))
    group = coloured.color_groups[0]
    assert [(c.r, c.g, c.b) for c in group.colors] == [(255, 0, 0), (0, 255, 0), (0, 0, 255)]


def test_every_kind_of_source_reads(tmp_path):
    data = o3.write_to_buffer(components())
    path = tmp_path / "package.3mf"
    path.write_bytes(data)
    sources = {"bytes": data, "bytearray": bytearray(data), "memoryview": memoryview(data),
               "numpy": np.frombuffer(data, np.uint8), "str path": str(path), "PathLike": path,
               "file object": io.BytesIO(data)}
    expected = ovelund_3mf.read(data)
    for name, source in sources.items():
        assert ovelund_3mf.read(source) == expected, name
    with open(path, "rb") as f:
        assert ovelund_3mf.read(f) == expected


def test_arrays_view_the_document_and_keep_it_alive():
    doc = ovelund_3mf.read(o3.write_to_buffer(components()))
    large = doc.objects[1]
    vertices = large.vertex_array()
    assert np.shares_memory(vertices, doc.objects[1].vertex_array())
    assert np.shares_memory(large.triangle_array(), doc.objects[1].triangle_array())
    assert not vertices.flags.writeable and vertices.dtype == np.float32 and vertices.shape == (4, 3)
    del doc, large
    gc.collect()
    churn = [np.full((4, 3), 7, np.float32) for _ in range(1000)]
    np.testing.assert_array_equal(vertices, TETRA_VERTICES * 3)
    del churn


def test_triangle_properties_view_the_document():
    built = colours()
    doc = ovelund_3mf.read(o3.write_to_buffer(built))
    properties = doc.objects[0].triangle_property_array()
    assert properties.dtype == np.uint32 and properties.shape == (4, 4) and not properties.flags.writeable
    assert np.shares_memory(properties, doc.objects[0].triangle_property_array())
    np.testing.assert_array_equal(properties, built.objects[0].triangle_property_array())
    group = doc.color_groups[0]
    assert [group.colors[p1] for p1 in properties[:, 1]] == [o3.Color(255, 0, 0), o3.Color(0, 255, 0),
                                                           o3.Color(0, 0, 255), o3.Color(255, 0, 0)]
    assert (properties[:, 0] == group.id).all()
    assert ovelund_3mf.read(o3.write_to_buffer(plain())).objects[0].triangle_property_array().shape == (0, 4)


def test_read_mesh_places_and_merges_the_build():
    vertices, faces = ovelund_3mf.read_mesh(o3.write_to_buffer(components()))
    assert vertices.dtype == np.float32 and faces.dtype == np.uint32
    # The build: small at (10, 20, 0), large turned and at (0, 20, 5), small again at (-4, 0, 0).
    turned = np.array([[0, 0, 0], [0, 3, 0], [-3, 0, 0], [0, 0, 3]], np.float32) + (0, 20, 5)
    expected = np.concatenate([TETRA_VERTICES + (10, 20, 0), turned, TETRA_VERTICES + (-4, 0, 0)])
    np.testing.assert_allclose(vertices, expected, atol=1e-6)
    np.testing.assert_array_equal(faces, np.concatenate([TETRA_TRIANGLES + k for k in (0, 4, 8)]))


def test_merge_build_gives_new_arrays_of_a_documents_build():
    doc = components()
    vertices, faces = ovelund_3mf.merge_build(doc)
    read_vertices, read_faces = ovelund_3mf.read_mesh(o3.write_to_buffer(doc))
    np.testing.assert_array_equal(vertices, read_vertices)
    np.testing.assert_array_equal(faces, read_faces)
    assert vertices.flags.writeable and faces.flags.writeable
    vertices[:] = 0
    faces[:] = 0
    np.testing.assert_array_equal(ovelund_3mf.merge_build(doc)[0], read_vertices)
    np.testing.assert_array_equal(doc.objects[0].vertex_array(), TETRA_VERTICES)
    empty = ovelund_3mf.merge_build(o3.Document())
    assert [(a.shape, a.dtype) for a in empty] == [((0, 3), np.float32), ((0, 3), np.uint32)]


def test_merge_build_refuses_missing_objects_and_cycles():
    missing = components()
    missing.build_items[1].object_id = 9
    cyclic = components()
    cyclic.objects[2].components[1].object_id = 3
    for doc, message in [(missing, "build item 1 places object 9, which the document lacks"),
                         (cyclic, r"object 3 contains itself through its components \(3 -> 3\)")]:
        with pytest.raises(o3.InputError, match=message):
            ovelund_3mf.merge_build(doc)


def test_read_mesh_agrees_with_trimesh():
    trimesh = pytest.importorskip("trimesh")
    pytest.importorskip("lxml")
    data = o3.write_to_buffer(components())
    vertices, faces = ovelund_3mf.read_mesh(io.BytesIO(data))
    theirs = trimesh.load(io.BytesIO(data), file_type="3mf", force="mesh", process=False)
    assert len(faces) == len(theirs.faces)
    np.testing.assert_allclose([vertices.min(0), vertices.max(0)], theirs.bounds, atol=1e-5)


def lib3mf_written(tmp_path):
    lib3mf, wrapper = lib3mf_or_skip()
    model = wrapper.CreateModel()
    meshes = []
    for name, scale in (("a", 1), ("b", 2)):
        mesh = model.AddMeshObject()
        mesh.SetName(name)
        mesh.SetGeometry([lib3mf.Position(tuple(float(c) * scale for c in v)) for v in TETRA_VERTICES],
                         [lib3mf.Triangle(tuple(int(i) for i in t)) for t in TETRA_TRIANGLES])
        meshes.append(mesh)
    assembly = model.AddComponentsObject()
    assembly.AddComponent(meshes[0], wrapper.GetTranslationTransform(5, 0, 0))
    model.AddBuildItem(assembly, wrapper.GetIdentityTransform())
    model.AddBuildItem(meshes[1], wrapper.GetTranslationTransform(0, 9, 0))
    path = tmp_path / "lib3mf.3mf"
    model.QueryWriter("3mf").WriteToFile(str(path))
    return path.read_bytes(), model


def test_lib3mf_package_reads_as_lib3mf_reports(tmp_path):
    data, model = lib3mf_written(tmp_path)
    doc = ovelund_3mf.read(data)
    triangles = {}
    objects = model.GetMeshObjects()
    while objects.MoveNext():
        mesh = objects.GetCurrentMeshObject()
        triangles[mesh.GetName()] = mesh.GetTriangleCount()
    assert {o.name: len(o.triangle_array()) for o in doc.objects if not o.components} == triangles
    assert len(doc.objects) == model.GetObjects().Count()
    assert len(doc.build_items) == model.GetBuildItems().Count()
    vertices, _ = ovelund_3mf.read_mesh(data)
    np.testing.assert_allclose(vertices[:4], TETRA_VERTICES + (5, 0, 0))
    np.testing.assert_allclose(vertices[4:], TETRA_VERTICES * 2 + (0, 9, 0))


def test_trimesh_package_reads():
    trimesh = pytest.importorskip("trimesh")
    pytest.importorskip("lxml")
    scene = trimesh.Scene()
    scene.add_geometry(trimesh.Trimesh(TETRA_VERTICES, TETRA_TRIANGLES, process=False), node_name="t")
    grid_vertices, grid_faces = grid_arrays(5)
    scene.add_geometry(trimesh.Trimesh(grid_vertices, grid_faces, process=False), node_name="g")
    data = scene.export(file_type="3mf")
    doc = ovelund_3mf.read(data)
    counts = sorted(len(o.triangle_array()) for o in doc.objects if not o.components)
    assert counts == [4, len(grid_faces)]
    _, faces = ovelund_3mf.read_mesh(data)
    assert len(faces) == 4 + len(grid_faces)


def with_model_edit(doc, old, new):
    """The package of `doc` with `old` replaced by `new` in its model text."""
    import zipfile

    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(o3.write_to_buffer(doc))) as source, zipfile.ZipFile(out, "w") as target:
        for info in source.infolist():
            data = source.read(info)
            if info.filename == "3D/3dmodel.model":
                assert old.encode() in data
                data = data.replace(old.encode(), new.encode())
            target.writestr(info, data)
    return out.getvalue()


@pytest.mark.parametrize("data, message", [
    (b"", "ZIP"),
    (b"not a package at all, just some text " * 10, "ZIP"),
    (o3.write_to_buffer(plain())[:200], "ZIP"),
    (with_model_edit(plain(), 'v1="0"', 'v1="99"'), "out-of-range vertex index 99"),
    (with_model_edit(components(), 'objectid="1"', 'objectid="3"'), "Circular component reference"),
], ids=["empty", "text", "truncated", "vertex index", "component cycle"])
def test_invalid_packages_are_input_errors(data, message):
    with pytest.raises(o3.InputError, match=message):
        ovelund_3mf.read(data)
    with pytest.raises(o3.InputError):
        ovelund_3mf.read_mesh(data)


def test_unreadable_sources(tmp_path):
    with pytest.raises(o3.IOError):
        ovelund_3mf.read(tmp_path / "missing.3mf")
    with pytest.raises(TypeError):
        ovelund_3mf.read(12)
    with pytest.raises(TypeError, match="binary mode"):
        ovelund_3mf.read(io.StringIO("text"))
