"""Document records, the builder and the read-only document it produces."""

import gc

import pytest

import _ovelund_3mf as o3
from conftest import single_object_document


# ---------------------------------------------------------------------------
# Records
# ---------------------------------------------------------------------------

@pytest.mark.parametrize(
    "cls, defaults",
    [
        (o3.BaseMaterial, {"name": ""}),
        (o3.Metadata, {"name": "", "value": "", "type": ""}),
        (o3.XmlNamespace, {"prefix": "", "uri": ""}),
        (o3.Component, {"object_id": 0}),
        (o3.BuildItem, {"object_id": 0, "partnumber": "", "uuid": ""}),
        (o3.CustomRelationship, {"source_part": "", "id": "", "type": "", "target": ""}),
        (o3.CustomContentType, {"extension": "", "content_type": ""}),
        (o3.BaseMaterialGroup, {"id": 0, "materials": []}),
    ],
)
def test_record_defaults(cls, defaults):
    record = cls()
    assert {name: getattr(record, name) for name in defaults} == defaults


def test_record_keyword_construction_and_read_write_properties():
    meta = o3.Metadata(name="Title", value="Cube", type="xs:string")
    assert (meta.name, meta.value, meta.type) == ("Title", "Cube", "xs:string")
    meta.value = "Sphere"
    assert meta.value == "Sphere"
    item = o3.BuildItem(3, o3.Transform.translation(1, 0, 0), partnumber="P", uuid="U")
    assert (item.object_id, item.partnumber, item.uuid) == (3, "P", "U")
    assert item.transform == o3.Transform.translation(1, 0, 0)
    item.transform.m = [2.0] * 12
    assert item.transform.m == [2.0] * 12
    component = o3.Component(transform=o3.Transform.translation(0, 0, 1), object_id=4)
    assert component.object_id == 4 and component.transform.m[11] == 1.0
    rel = o3.CustomRelationship("/3D/3dmodel.model", "r1", "http://t", "/x.bin")
    assert (rel.source_part, rel.id, rel.type, rel.target) == ("/3D/3dmodel.model", "r1", "http://t", "/x.bin")
    ct = o3.CustomContentType("bin", "application/octet-stream")
    assert (ct.extension, ct.content_type) == ("bin", "application/octet-stream")


def test_base_material_and_group():
    mat = o3.BaseMaterial("red", o3.Color(255, 0, 0))
    assert repr(mat) == "BaseMaterial('red')"
    assert o3.BaseMaterial().display_color == o3.Color(0, 0, 0, 255)
    mat.display_color.g = 9
    assert mat.display_color == o3.Color(255, 9, 0)
    group = o3.BaseMaterialGroup()
    group.id = 4
    group.materials = [mat, o3.BaseMaterial("blue")]
    assert repr(group) == "BaseMaterialGroup(id=4, count=2)"
    group.materials[1].name = "green"
    assert [m.name for m in group.materials] == ["red", "green"]


def test_color_group():
    group = o3.ColorGroup()
    group.id = 5
    group.colors = [o3.Color(255, 0, 0), o3.Color(0, 0, 255, 128)]
    assert repr(group) == "ColorGroup(id=5, count=2)"
    group.colors[0].g = 7
    assert [c.to_hex() for c in group.colors] == ["#FF0700", "#0000FF80"]


def test_binary_records_copy_their_bytes():
    thumb = o3.Thumbnail(b"\x89PNG", "image/png")
    part = o3.CustomPart("extra/a.bin", "application/octet-stream", data=b"\x00\x01")
    assert thumb.data == b"\x89PNG" and part.data == b"\x00\x01"
    assert thumb.data is not thumb.data
    thumb.content_type = "image/jpeg"
    part.path_in_zip = "b.bin"
    assert (thumb.content_type, part.path_in_zip) == ("image/jpeg", "b.bin")
    with pytest.raises(AttributeError):
        thumb.data = b""
    with pytest.raises(AttributeError):
        part.data = b""


@pytest.mark.parametrize(
    "make",
    [
        lambda: o3.Thumbnail(bytearray(b"x"), "image/png"),
        lambda: o3.Thumbnail(memoryview(b"x"), "image/png"),
        lambda: o3.Thumbnail(b"x"),
        lambda: o3.CustomPart("a", "b", "text"),
        lambda: o3.Metadata(b"name"),
        lambda: o3.BuildItem(-1),
        lambda: o3.Component(transform=[1.0] * 12),
        lambda: o3.Object(),
    ],
)
def test_record_conversion_errors(make):
    with pytest.raises(TypeError):
        make()


def test_text_is_exchanged_as_utf8():
    meta = o3.Metadata("Titel", "Würfel \u2014 \U0001F600")
    assert meta.value == "Würfel \u2014 \U0001F600"


def test_production_config_defaults():
    production = o3.Document().production
    assert production.enabled is False and production.merge_objects is False
    assert production.assembly_build_transform == o3.Transform()
    assert production.external_model_metadata == []
    assert isinstance(production, o3.ProductionConfig)
    with pytest.raises(AttributeError):
        production.enabled = True


def test_empty_document():
    doc = o3.Document()
    assert repr(doc) == "Document(unit=1, objects=0, build_items=0)"
    assert doc.unit is o3.Unit.Millimeter and doc.language == "en-US"
    assert doc.thumbnail is None and doc.objects == [] and doc.metadata == []
    with pytest.raises(AttributeError):
        doc.language = "de"


# ---------------------------------------------------------------------------
# Builder
# ---------------------------------------------------------------------------

def test_chained_calls_return_the_builder_itself():
    builder = o3.DocumentBuilder()
    assert builder.set_unit(o3.Unit.Inch).set_language("de-DE") is builder
    assert builder.add_metadata("Title", "x") is builder
    assert builder.add_namespace("q", "urn:q") is builder


def test_ids_come_from_one_counter(tetra):
    builder = o3.DocumentBuilder()
    assert builder.add_mesh_object("a", tetra) == 1
    assert builder.add_base_material_group([o3.BaseMaterial("m")]) == 2
    with pytest.raises(o3.InputError, match="^Component object must have at least one component$"):
        builder.add_component_object("empty", [])
    with pytest.raises(o3.InputError, match="^BaseMaterialGroup must not be empty$"):
        builder.add_base_material_group([])
    assert builder.add_component_object("c", [o3.Component(1)]) == 3
    with pytest.raises(o3.InputError, match="^ColorGroup must not be empty$"):
        builder.add_color_group([])
    assert builder.add_color_group([o3.Color(1, 2, 3), o3.Color(4, 5, 6, 7)]) == 4
    builder.add_build_item(builder.add_mesh_object("coloured", tetra, pid=4, pindex=1))
    doc = builder.build()
    assert [(g.id, [c.to_hex() for c in g.colors]) for g in doc.color_groups] == [(4, ["#010203", "#04050607"])]


def test_add_mesh_object_copies_the_mesh(tetra):
    builder = o3.DocumentBuilder()
    first = builder.add_mesh_object("a", tetra)
    tetra.vertices[0].x = 9.0
    second = builder.add_mesh_object("b", tetra)
    assert first != second
    builder.add_build_item(first).add_build_item(second)
    doc = builder.build()
    assert tetra.vertex_count == 4 and tetra.vertices[0].x == 9.0
    assert [o.name for o in doc.objects] == ["a", "b"]


def test_add_mesh_object_optional_ids(tetra):
    builder = o3.DocumentBuilder()
    group = builder.add_base_material_group([o3.BaseMaterial("m"), o3.BaseMaterial("n")])
    with_ids = builder.add_mesh_object("a", tetra, pid=group, pindex=1)
    without = builder.add_mesh_object("b", tetra, None, None)
    builder.add_build_item(with_ids).add_build_item(without)
    doc = builder.build()
    assert (doc.objects[0].pid, doc.objects[0].pindex) == (group, 1)
    assert (doc.objects[1].pid, doc.objects[1].pindex) == (None, None)


@pytest.mark.parametrize(
    "call",
    [
        lambda b, m: b.add_mesh_object("a", m, pid=-1),
        lambda b, m: b.add_mesh_object("a", m, pindex=2**32),
        lambda b, m: b.add_mesh_object("a", m, pid=1.0),
        lambda b, m: b.add_mesh_object(b"a", m),
        lambda b, m: b.add_mesh_object("a", m.vertices),
        lambda b, m: b.add_component_object("c", [o3.Component(), 1]),
        lambda b, m: b.add_base_material_group([o3.BaseMaterial(), "red"]),
        lambda b, m: b.add_color_group([o3.Color(), "#FF0000"]),
        lambda b, m: b.set_thumbnail(bytearray(b"png"), "image/png"),
        lambda b, m: b.set_production_merge_objects(1),
        lambda b, m: b.enable_production(None),
        lambda b, m: b.add_build_item(1, partnumber=5),
    ],
)
def test_builder_conversion_errors_change_nothing(tetra, call):
    builder = o3.DocumentBuilder()
    with pytest.raises(TypeError):
        call(builder, tetra)
    assert builder.add_mesh_object("first", tetra) == 1
    builder.add_build_item(1)
    doc = builder.build()
    assert len(doc.objects) == 1 and doc.thumbnail is None
    assert doc.production.merge_objects is False and not doc.base_material_groups and not doc.color_groups


def test_per_object_setters(tetra):
    builder = o3.DocumentBuilder()
    mesh_id = builder.add_mesh_object("part", tetra)
    assembly = builder.add_component_object("asm", [o3.Component(mesh_id, o3.Transform.translation(0, 0, 5))])
    (builder.set_object_type(mesh_id, o3.ObjectType.Support)
     .set_part_number(mesh_id, "PN-1")
     .add_object_metadata(mesh_id, "Name", "v")
     .add_object_metadata(mesh_id, "Other", "w", type="xs:string")
     .set_component_transform(mesh_id, o3.Transform.translation(1, 1, 1))
     .set_object_uuid(mesh_id, "uuid-1")
     .add_build_item(assembly, o3.Transform.translation(2, 0, 0), "PN-B", "uuid-b"))
    doc = builder.build()
    part, asm = doc.objects
    assert repr(part) == "Object(id=1, name='part')"
    assert (part.id, part.type, part.partnumber, part.uuid) == (1, o3.ObjectType.Support, "PN-1", "uuid-1")
    assert [(m.name, m.value, m.type) for m in part.metadata] == [("Name", "v", ""), ("Other", "w", "xs:string")]
    assert part.component_transform == o3.Transform.translation(1, 1, 1)
    assert part.components == []
    assert [(c.object_id, c.transform.m[11]) for c in asm.components] == [(1, 5.0)]
    item = doc.build_items[0]
    assert (item.object_id, item.partnumber, item.uuid) == (2, "PN-B", "uuid-b")
    assert item.transform == o3.Transform.translation(2, 0, 0)
    with pytest.raises(AttributeError):
        part.name = "x"


def test_unknown_object_id(tetra):
    builder = o3.DocumentBuilder()
    builder.add_mesh_object("a", tetra)
    group = builder.add_base_material_group([o3.BaseMaterial()])
    with pytest.raises(o3.InputError, match="^No object with id 99$"):
        builder.set_object_type(99, o3.ObjectType.Model)
    with pytest.raises(o3.InputError, match=f"^No object with id {group}$"):
        builder.set_part_number(group, "x")


def test_package_level_content(tetra):
    builder = o3.DocumentBuilder()
    (builder.set_unit(o3.Unit.Meter).set_language("")
     .add_metadata("Title", "Cube").add_metadata("Designer", "me", "xs:string")
     .add_namespace("q", "urn:one").add_namespace("q", "urn:two")
     .set_thumbnail(b"first", "image/png").set_thumbnail(b"\x89PNG", "image/png")
     .add_custom_part(o3.CustomPart("Metadata/a.txt", "text/plain", b"hello"))
     .add_custom_relationship(o3.CustomRelationship("", "rel9", "http://example.com/t", "/Metadata/a.txt"))
     .add_custom_content_type(o3.CustomContentType("txt", "text/plain"))
     .enable_production()
     .set_production_merge_objects()
     .add_external_model_metadata("Ext", "1"))
    builder.add_build_item(builder.add_mesh_object("a", tetra))
    doc = builder.build()
    assert doc.unit is o3.Unit.Meter and doc.language == ""
    assert [(m.name, m.value, m.type) for m in doc.metadata] == [("Title", "Cube", ""), ("Designer", "me", "xs:string")]
    assert [(n.prefix, n.uri) for n in doc.custom_namespaces][0] == ("q", "urn:two")
    assert [n.prefix for n in doc.custom_namespaces] == ["q", "p"]
    assert (doc.thumbnail.data, doc.thumbnail.content_type) == (b"\x89PNG", "image/png")
    assert [(p.path_in_zip, p.data) for p in doc.custom_parts] == [("Metadata/a.txt", b"hello")]
    assert [r.id for r in doc.custom_relationships] == ["rel9"]
    assert [c.extension for c in doc.custom_content_types] == ["txt"]
    assert doc.production.enabled and doc.production.merge_objects
    assert doc.production.assembly_build_transform == o3.Transform()
    assert [m.name for m in doc.production.external_model_metadata] == ["Ext"]


def test_builder_is_consumed_by_build(tetra):
    # help() says so before anyone finds out.
    assert "Single use" in o3.DocumentBuilder.__doc__
    assert "Builder already consumed by" in o3.DocumentBuilder.build.__doc__
    builder = o3.DocumentBuilder()
    builder.add_build_item(builder.add_mesh_object("a", tetra))
    doc = builder.build()
    assert isinstance(doc, o3.Document)
    assert repr(doc) == "Document(unit=1, objects=1, build_items=1)"
    for call in (lambda: builder.set_unit(o3.Unit.Inch), builder.build,
                 lambda: builder.add_mesh_object("b", tetra)):
        with pytest.raises(o3.InputError, match=r"^Builder already consumed by Build\(\)$"):
            call()


@pytest.mark.parametrize(
    "setup, message",
    [
        (lambda b, m: b.add_build_item(7), "Document has no objects"),
        (lambda b, m: (b.add_mesh_object("a", m), b.add_build_item(7)),
         "BuildItem references non-existent object id 7"),
        (lambda b, m: (b.add_mesh_object("box", o3.Mesh()), b.add_build_item(1)),
         'Object "box" (id 1) has neither mesh nor components'),
        (lambda b, m: (b.add_component_object("A", [o3.Component(1)]), b.add_build_item(1)),
         'Circular component reference detected involving object "A" (id 1)'),
        (lambda b, m: (b.add_mesh_object("a", m), b.add_build_item(1), b.set_thumbnail(b"x", "image/PNG")),
         'Thumbnail content_type must be "image/png" or "image/jpeg", got "image/PNG"'),
    ],
)
def test_build_reports_validation_errors(tetra, setup, message):
    builder = o3.DocumentBuilder()
    setup(builder, tetra)
    with pytest.raises(o3.InputError) as info:
        builder.build()
    assert str(info.value) == message
    with pytest.raises(o3.InputError, match="consumed"):
        builder.build()


def test_document_outlives_builder_and_mesh(tetra):
    doc = single_object_document(tetra)
    del tetra
    gc.collect()
    assert o3.write_to_buffer(doc)[:4] == b"PK\x03\x04"


def test_document_items_can_change_the_document(tetra):
    doc = single_object_document(tetra)
    doc.build_items[0].transform = o3.Transform.translation(4, 5, 6)
    assert doc.build_items[0].transform.m[9:] == [4.0, 5.0, 6.0]
    opts = o3.WriteOptions()
    opts.compression = o3.WriteOptions.Compression.Store
    assert b'transform="1 0 0 0 1 0 0 0 1 4 5 6"' in o3.write_to_buffer(doc, opts)
