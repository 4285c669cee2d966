"""Pickling and copying: every class of the module round-trips to an equal, independent value."""

import copy
import enum
import multiprocessing
import pickle
import warnings
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import pytest

import _ovelund_3mf as o3
from conftest import TETRA_TRIANGLES, TETRA_VERTICES, grid_arrays, scan_sphere_arrays

PROTOCOLS = [2, pickle.HIGHEST_PROTOCOL]
COPIERS = [copy.copy, copy.deepcopy]


def progress_to_nowhere(done, total):
    """A progress callable pickle writes by reference."""


def tetra_mesh(with_properties=True):
    mesh = o3.Mesh.from_arrays(TETRA_VERTICES, TETRA_TRIANGLES)
    if with_properties:
        mesh.triangle_properties = [o3.TriangleProperty(9, i, i + 1, i + 2) for i in range(4)]
    return mesh


def rich_document():
    """A document with every record the builder makes, no field left at its default."""
    b = o3.DocumentBuilder()
    b.set_unit(o3.Unit.Inch).set_language("de-DE").add_metadata("Title", "Pickled", "xs:string")
    b.add_namespace("p", "http://example.com/p")
    b.add_base_material_group([o3.BaseMaterial("PLA", o3.Color(1, 2, 3, 4))])
    painted = b.add_mesh_object("painted", tetra_mesh(with_properties=False))
    b.set_face_colors(painted, np.array([[255, 0, 0], [0, 255, 0], [0, 0, 255], [9, 9, 9]], np.uint8))
    plain = b.add_mesh_object("plain", tetra_mesh(with_properties=False), pid=1, pindex=0)
    b.set_object_type(plain, o3.ObjectType.Support).set_part_number(plain, "P-1")
    b.add_object_metadata(plain, "note", "kept").set_object_uuid(plain, "8f0c8a3e-0000-4000-8000-000000000001")
    b.set_component_transform(plain, o3.Transform.translation(0, 0, 1))
    group = b.add_component_object("group", [o3.Component(plain, o3.Transform.translation(4, 5, 6))])
    b.add_build_item(painted, o3.Transform.translation(1, 2, 3), "part-7", "8f0c8a3e-0000-4000-8000-000000000002")
    b.add_build_item(group)
    b.set_thumbnail(b"\x89PNG\r\n\x1a\n" + bytes(range(256)), "image/png")
    b.add_custom_part(o3.CustomPart("Metadata/extra.bin", "application/octet-stream", b"\x00\xffdata"))
    b.add_custom_relationship(o3.CustomRelationship("/3D/3dmodel.model", "rel9", "http://example.com/t", "/Metadata/extra.bin"))
    b.add_custom_content_type(o3.CustomContentType("bin", "application/octet-stream"))
    b.enable_production(o3.Transform.translation(7, 8, 9)).set_production_merge_objects(True)
    b.add_external_model_metadata("Designer", "someone", "xs:string")
    return b.build()


def sphere_document():
    vertices, triangles = scan_sphere_arrays()
    builder = o3.DocumentBuilder()
    builder.add_build_item(builder.add_mesh_object("sphere", o3.Mesh.from_arrays(vertices, triangles)))
    return builder.build()


# A payload too long for the sphere under the geometry anchor: the fit and the
# detection both report every field away from its default.
SPHERE_CONFIG = o3.WatermarkConfig(bytes(i % 251 for i in range(300)), b"key", 1, o3.WatermarkAnchor.Geometry)


def sphere_fit_and_result():
    doc = sphere_document()
    options = o3.WriteOptions()
    options.watermark = SPHERE_CONFIG
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", o3.WatermarkFitWarning)
        package = o3.write_to_buffer(doc, options)
    return o3.fit_watermark(doc, SPHERE_CONFIG), o3.detect_watermark(package, SPHERE_CONFIG.key)


def bbox():
    box = o3.BBox()
    box.min, box.max = o3.Vec3f(-1, -2, -3), o3.Vec3f(4, 5, 6)
    return box


def material_group():
    group = o3.BaseMaterialGroup()
    group.id = 7
    group.materials = [o3.BaseMaterial("PLA", o3.Color(1, 2, 3)), o3.BaseMaterial("PETG", o3.Color(4, 5, 6, 7))]
    return group


def color_group():
    group = o3.ColorGroup()
    group.id = 3
    group.colors = [o3.Color(10, 20, 30, 40), o3.Color(50, 60, 70)]
    return group


def write_options():
    options = o3.WriteOptions()
    options.compression = o3.WriteOptions.Compression.Store
    options.compression_threshold = 99
    options.deflate_level = 6
    options.deterministic = False
    options.compact_xml = True
    options.vertex_precision = 5
    options.watermark = o3.WatermarkConfig(b"payload", b"key", 5, o3.WatermarkAnchor.Geometry)
    options.slicer_colors = o3.SlicerColors.PrusaSlicer
    options.rendered_thumbnail = o3.ThumbnailOptions(64, 32, o3.ThumbnailView.Front)
    options.progress = progress_to_nowhere
    return options


def set_attr(name, value):
    return lambda target: setattr(target, name, value)


# Each case: a value with no field at its default (where the class has a
# default) and a change made to a copy, which must leave the original alone;
# None for a class Python cannot change.
CASES = {
    "Vec3f": (lambda: o3.Vec3f(1.5, -2, 3), set_attr("x", 9)),
    "IndexTriangle": (lambda: o3.IndexTriangle(1, 2, 4294967295), set_attr("v1", 9)),
    "TriangleProperty": (lambda: o3.TriangleProperty(7, 1, 2, 3), set_attr("pid", 9)),
    "Color": (lambda: o3.Color(1, 2, 3, 4), set_attr("r", 9)),
    "Transform": (lambda: o3.Transform.translation(1, 2, 3), set_attr("m", [2.0] * 12)),
    "BBox": (bbox, set_attr("max", o3.Vec3f())),
    "ValidationResult": (
        lambda: o3.Mesh.from_arrays(np.zeros((3, 3), np.float32),
                                    np.array([[0, 0, 1], [0, 1, 7]], np.uint32)).validate(), None),
    "BaseMaterial": (lambda: o3.BaseMaterial("PLA", o3.Color(1, 2, 3)), set_attr("name", "changed")),
    "BaseMaterialGroup": (material_group, lambda g: setattr(g.materials[0], "name", "changed")),
    "ColorGroup": (color_group, lambda g: setattr(g.colors[1], "r", 255)),
    "Metadata": (lambda: o3.Metadata("Title", "x", "xs:string"), set_attr("value", "changed")),
    "XmlNamespace": (lambda: o3.XmlNamespace("p", "http://example.com/p"), set_attr("uri", "changed")),
    "Component": (lambda: o3.Component(4, o3.Transform.translation(1, 2, 3)), set_attr("object_id", 9)),
    "BuildItem": (lambda: rich_document().build_items[0], set_attr("partnumber", "changed")),
    "Thumbnail": (lambda: o3.Thumbnail(b"\x89PNG\x00\xff", "image/png"), set_attr("content_type", "image/jpeg")),
    "CustomPart": (lambda: o3.CustomPart("Metadata/a.bin", "application/octet-stream", b"\x00\xff"),
                   set_attr("path_in_zip", "changed")),
    "CustomRelationship": (lambda: o3.CustomRelationship("/3D/3dmodel.model", "r1", "http://t", "/a.bin"),
                           set_attr("target", "changed")),
    "CustomContentType": (lambda: o3.CustomContentType("bin", "application/octet-stream"),
                          set_attr("extension", "changed")),
    "ProductionConfig": (lambda: rich_document().production,
                         lambda p: setattr(p.external_model_metadata[0], "value", "changed")),
    "Object (mesh)": (lambda: rich_document().objects[1],
                      lambda o: setattr(o.metadata[0], "value", "changed")),
    "Object (components)": (lambda: rich_document().objects[2],
                            lambda o: setattr(o.components[0], "object_id", 99)),
    "Mesh": (tetra_mesh, lambda m: setattr(m.triangles[0], "v1", 3)),
    "Document": (rich_document, lambda d: setattr(d.build_items[0], "partnumber", "changed")),
    "WatermarkConfig": (lambda: SPHERE_CONFIG, set_attr("payload", b"changed")),
    "WatermarkResult": (lambda: sphere_fit_and_result()[1], None),
    "WatermarkFit": (lambda: sphere_fit_and_result()[0], None),
    "ThumbnailOptions": (lambda: o3.ThumbnailOptions(64, 32, o3.ThumbnailView.Top), set_attr("width", 9)),
    "WriteOptions": (write_options, set_attr("deflate_level", 9)),
    "WriteOptions (thumbnail)": (write_options, set_attr("rendered_thumbnail", o3.ThumbnailOptions())),
}

# The classes of the module that are not values, each with how it is covered.
NOT_VALUES = {
    o3.DocumentBuilder: "refuses to pickle or copy (test_document_builder_refuses)",
    o3.InputError: "an exception (test_exceptions_round_trip)",
    o3.IOError: "an exception (test_exceptions_round_trip)",
    o3.WatermarkFitWarning: "a warning (test_exceptions_round_trip)",
}
ENUMS = [o3.Unit, o3.ObjectType, o3.WatermarkAnchor, o3.SlicerColors, o3.ThumbnailView,
         o3.WriteOptions.Compression]


def plain(value):
    """Every public field of `value` (methods that return arrays included) as plain Python values."""
    if isinstance(value, (list, tuple)):
        return [plain(item) for item in value]
    if isinstance(value, np.ndarray):
        return (value.dtype.str, value.tolist())
    if not type(value).__module__ == "_ovelund_3mf" or isinstance(value, enum.Enum):
        return value
    fields = {}
    for name in dir(type(value)):
        if name.startswith("_"):
            continue
        attribute = getattr(value, name)
        if name in ("vertex_array", "triangle_array", "to_matrix", "to_hex"):
            fields[name] = plain(attribute())
        elif not callable(attribute):
            fields[name] = plain(attribute)
    return fields


def case_value(name):
    return CASES[name][0]()


@pytest.mark.parametrize("name", CASES)
@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_round_trip_gives_an_equal_value(name, protocol):
    value = case_value(name)
    restored = pickle.loads(pickle.dumps(value, protocol))
    assert type(restored) is type(value)
    assert restored == value
    assert plain(restored) == plain(value)


# Classes with no value made without arguments (all their fields are set in the cases).
NO_DEFAULT = {"Thumbnail", "CustomPart", "Object (mesh)", "Object (components)"}


@pytest.mark.parametrize("name", [name for name in CASES if name not in NO_DEFAULT])
def test_cases_leave_no_field_at_its_default(name):
    """A field the state forgot would come back at its default: every case sets each one."""
    value = case_value(name)
    default = type(value)()
    unset = [field for field, setting in plain(value).items() if plain(default)[field] == setting]
    assert unset == []


@pytest.mark.parametrize("name", CASES)
@pytest.mark.parametrize("copier", COPIERS, ids=["copy", "deepcopy"])
def test_copies_are_equal_and_independent(name, copier):
    value = case_value(name)
    before = plain(value)
    duplicate = copier(value)
    assert type(duplicate) is type(value)
    assert duplicate == value
    change = CASES[name][1]
    if change is None:
        return
    change(duplicate)
    assert duplicate != value
    assert plain(value) == before


def test_every_class_of_the_module_is_covered():
    classes = {obj for name, obj in vars(o3).items() if isinstance(obj, type) and not name.startswith("_")}
    covered = {type(case_value(name)) for name in CASES} | set(NOT_VALUES) | set(ENUMS)
    assert sorted(c.__name__ for c in classes - covered) == []
    nested = {attribute for cls in classes for name, attribute in vars(cls).items()
              if isinstance(attribute, type) and not name.startswith("_")}
    assert nested <= set(ENUMS)


@pytest.mark.parametrize("cls", ENUMS, ids=lambda cls: cls.__name__)
@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_enums_round_trip_to_their_members(cls, protocol):
    for member in cls:
        assert pickle.loads(pickle.dumps(member, protocol)) is member
        assert copy.copy(member) is member and copy.deepcopy(member) is member


@pytest.mark.parametrize("error", [o3.InputError("bad input"), o3.IOError("no disk"),
                                   o3.WatermarkFitWarning("3 of 9 bytes fit")])
def test_exceptions_round_trip(error):
    restored = pickle.loads(pickle.dumps(error, pickle.HIGHEST_PROTOCOL))
    assert type(restored) is type(error) and restored.args == error.args


@pytest.mark.parametrize("pickler", [pickle.dumps, copy.copy, copy.deepcopy])
def test_document_builder_refuses(pickler):
    builder = o3.DocumentBuilder()
    with pytest.raises(TypeError, match="single-use.*Document that build\\(\\) returns"):
        pickler(builder)


def test_progress_callable_travels_when_it_pickles_and_copies_share_it():
    options = write_options()
    assert pickle.loads(pickle.dumps(options)).progress is progress_to_nowhere
    calls = []
    options.progress = lambda done, total: calls.append(done)
    for copier in COPIERS:
        assert copier(options).progress is options.progress
    with pytest.raises(TypeError, match="progress callable .* does not pickle") as refused:
        pickle.dumps(options)
    assert isinstance(refused.value.__cause__, (pickle.PicklingError, AttributeError, TypeError))


def test_items_pickle_as_values_that_outlive_their_document():
    doc = rich_document()
    item, mesh_object = doc.build_items[0], doc.objects[1]
    pickled_item, pickled_object = pickle.dumps(item), pickle.dumps(mesh_object)
    expected_vertices = mesh_object.vertex_array().copy()
    del doc, item, mesh_object
    restored = pickle.loads(pickled_object)
    np.testing.assert_array_equal(restored.vertex_array(), expected_vertices)
    assert restored.metadata[0].value == "kept"
    assert pickle.loads(pickled_item).partnumber == "part-7"
    mesh = tetra_mesh()
    vertex = mesh.vertices[1]
    pickled_vertex = pickle.dumps(vertex)
    copy.copy(vertex).x = 7
    assert mesh.vertices[1] == o3.Vec3f(1, 0, 0)
    del mesh, vertex
    assert pickle.loads(pickled_vertex) == o3.Vec3f(1, 0, 0)


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_restored_document_writes_the_same_package(protocol):
    doc = rich_document()
    restored = pickle.loads(pickle.dumps(doc, protocol))
    del doc
    assert o3.write_to_buffer(restored) == o3.write_to_buffer(rich_document())


def raw_bytes(*arrays):
    return sum(array.nbytes for array in arrays)


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_large_mesh_and_document_pickle_their_arrays_whole(protocol):
    vertices, triangles = grid_arrays(300)  # 90,000 vertices, 178,802 triangles
    mesh = o3.Mesh.from_arrays(vertices, triangles)
    builder = o3.DocumentBuilder()
    group = builder.add_color_group([o3.Color(255, 0, 0), o3.Color(0, 255, 0), o3.Color(0, 0, 255)])
    properties = np.tile(np.array([[group, 0, 1, 2]], np.uint32), (len(triangles), 1))
    oid = builder.add_mesh_object("grid", mesh)
    mesh.triangle_properties = [o3.TriangleProperty(group, 0, 1, 2)] * 3  # a short third list
    state = mesh.__getstate__()
    assert [(a.dtype, a.shape) for a in state] == [
        (np.float32, vertices.shape), (np.uint32, triangles.shape), (np.uint32, (3, 4))]
    builder.set_triangle_properties(oid, properties)
    builder.add_build_item(oid)
    doc = builder.build()
    # Bytes: the raw arrays plus a little framing; protocol 2 writes bytes as
    # latin-1 text, at most two bytes per byte. A Python object per element
    # would take tens of bytes each.
    limit = (1 if protocol >= 3 else 2) * raw_bytes(vertices, triangles, properties) + 4096
    for value in (mesh, doc):
        data = pickle.dumps(value, protocol)
        assert len(data) < limit
        restored = pickle.loads(data)
        assert restored == value
    restored_object = pickle.loads(pickle.dumps(doc, protocol)).objects[0]
    np.testing.assert_array_equal(restored_object.vertex_array(), vertices)
    np.testing.assert_array_equal(restored_object.triangle_array(), triangles)
    assert restored_object.vertex_array().dtype == np.float32
    assert restored_object.triangle_array().dtype == np.uint32


def test_mesh_copy_owns_its_storage():
    mesh = tetra_mesh()
    duplicate = copy.copy(mesh)
    duplicate.vertices = [o3.Vec3f(5, 5, 5)]
    np.testing.assert_array_equal(mesh.vertex_array(), TETRA_VERTICES)
    assert duplicate.vertex_count == 1


@pytest.mark.parametrize("cls, state, message", [
    (o3.Mesh, (TETRA_VERTICES, TETRA_TRIANGLES), "Mesh.__setstate__: expected a tuple of 3"),
    (o3.Mesh, (TETRA_VERTICES.astype(np.float32)[:, :2].copy(), TETRA_TRIANGLES,
               np.zeros((0, 4), np.uint32)), "vertices: expected a C-contiguous array"),
    (o3.Color, (1, 2, 3), "Color.__setstate__: expected a tuple of 4"),
    (o3.Document, (), "Document.__setstate__: expected a tuple of 13"),
])
def test_a_wrong_state_is_refused(cls, state, message):
    blank = cls.__new__(cls)
    with pytest.raises(TypeError, match=message):
        blank.__setstate__(state)


def detect_in_worker(config, mesh):
    """Runs in a worker process: writes `mesh` marked with `config` and detects it."""
    builder = o3.DocumentBuilder()
    builder.add_build_item(builder.add_mesh_object("sent", mesh))
    options = o3.WriteOptions()
    options.watermark = config
    return o3.detect_watermark(o3.write_to_buffer(builder.build(), options), config.key)


def test_values_travel_through_a_process_pool():
    config = o3.WatermarkConfig(b"sent to a worker", b"key", 3, o3.WatermarkAnchor.Index)
    mesh = o3.Mesh.from_arrays(*grid_arrays(40))
    with ProcessPoolExecutor(max_workers=1, mp_context=multiprocessing.get_context("spawn")) as pool:
        result = pool.submit(detect_in_worker, config, mesh).result(timeout=120)
    assert isinstance(result, o3.WatermarkResult)
    assert result == detect_in_worker(config, mesh)
    assert result.has_l1_payload and result.payload == b"sent to a worker"
