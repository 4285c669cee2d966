"""lib3mf as an independent reader: every kind of package written here loads, and reads back as written."""

import collections
import io
import re
import struct
import zipfile
import zlib

import numpy as np
import pytest

import _ovelund_3mf as o3
from conftest import TETRA_TRIANGLES, TETRA_VERTICES, colour_groups, lib3mf_or_skip, mesh_colours


lib3mf, WRAPPER = lib3mf_or_skip()

# The warnings lib3mf gives for production packages, as (code, text) pairs.
MISSING_UUID = (32944, "A UUID for a build, build item or object is missing.")
FOREIGN_ATTRIBUTE = (32935, "Invalid Attribute in namespace.")


# ---------------------------------------------------------------------------
# Meshes and package contents
# ---------------------------------------------------------------------------

CUBE_VERTICES = np.array(
    [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]],
    dtype=np.float32,
)
CUBE_TRIANGLES = np.array(
    [[0, 2, 1], [0, 3, 2], [4, 5, 6], [4, 6, 7], [0, 1, 5], [0, 5, 4],
     [1, 2, 6], [1, 6, 5], [2, 3, 7], [2, 7, 6], [3, 0, 4], [3, 4, 7]],
    dtype=np.uint32,
)


def tetra():
    return o3.Mesh.from_arrays(TETRA_VERTICES, TETRA_TRIANGLES)


def cubes(count):
    """`count` unit cubes in a row, two units apart, as one mesh of 12 `count` triangles."""
    offsets = np.arange(count, dtype=np.float32)[:, None, None] * np.float32([2, 0, 0])
    vertices = (CUBE_VERTICES[None] + offsets).reshape(-1, 3)
    triangles = (CUBE_TRIANGLES[None] + 8 * np.arange(count, dtype=np.uint32)[:, None, None]).reshape(-1, 3)
    return o3.Mesh.from_arrays(np.ascontiguousarray(vertices), np.ascontiguousarray(triangles))


def png_1x1():
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(b"\x00\xc0\x30\x20")) + chunk(b"IEND", b""))


def uuid(n):
    return f"6f1c2d3e-4a5b-4c6d-8e7f-{n:012x}"


class Scene:
    """A builder that remembers its mesh objects' triangle counts and its component objects."""

    def __init__(self):
        self.builder = o3.DocumentBuilder()
        self.builder.add_metadata("Title", "Interop sample").add_metadata("Designer", "Ovelund test suite")
        self.triangles = {}
        self.component_objects = 0

    def mesh(self, name, mesh, pid=None, pindex=None):
        self.triangles[name] = mesh.triangle_count
        return self.builder.add_mesh_object(name, mesh, pid, pindex)

    def assembly(self, name, components):
        self.component_objects += 1
        return self.builder.add_component_object(name, components)


# ---------------------------------------------------------------------------
# Plain packages
# ---------------------------------------------------------------------------

def plain_tetrahedron():
    scene = Scene()
    scene.builder.add_build_item(scene.mesh("tetrahedron", tetra()))
    return scene


def plain_materials():
    scene = Scene()
    b = scene.builder
    b.set_unit(o3.Unit.Inch).set_language("de-DE")
    group = b.add_base_material_group(
        [o3.BaseMaterial("steel", o3.Color(160, 160, 170)), o3.BaseMaterial("paint", o3.Color(200, 20, 20, 128))])
    painted = cubes(2)
    painted.triangle_properties = [o3.TriangleProperty(group, k % 2, k % 2, k % 2)
                                   for k in range(painted.triangle_count)]
    b.add_build_item(scene.mesh("painted", painted, group, 0))
    b.add_build_item(scene.mesh("bare", tetra(), group, 1), o3.Transform.translation(10, 0, 0))
    return scene


COLOURS = [o3.Color(255, 0, 0), o3.Color(0, 255, 0), o3.Color(0, 0, 255, 128)]


def coloured_cubes(group):
    """Two cubes coloured per corner: triangle k has colours k, k + 1, k + 2 (mod 3)."""
    painted = cubes(2)
    painted.triangle_properties = [o3.TriangleProperty(group, k % 3, (k + 1) % 3, (k + 2) % 3)
                                   for k in range(painted.triangle_count)]
    return painted


def plain_colours():
    scene = Scene()
    b = scene.builder
    group = b.add_color_group(COLOURS)
    b.add_build_item(scene.mesh("per corner", coloured_cubes(group)))
    b.add_build_item(scene.mesh("blue", tetra(), group, 2), o3.Transform.translation(10, 0, 0))
    return scene


def plain_components():
    scene = Scene()
    b = scene.builder
    cube = scene.mesh("cube", cubes(1))
    b.set_part_number(cube, "CUBE-1").add_object_metadata(cube, "Description", "unit cube", "xs:string")
    pair = scene.assembly("pair", [o3.Component(cube), o3.Component(cube, o3.Transform.translation(3, 0, 0))])
    b.add_build_item(pair, o3.Transform.translation(0, 0, 5), "PAIR-1")
    b.add_build_item(cube)
    return scene


def plain_package_parts():
    scene = Scene()
    b = scene.builder
    b.add_build_item(scene.mesh("cube", cubes(1)))
    b.set_thumbnail(png_1x1(), "image/png")
    b.add_custom_part(o3.CustomPart("Metadata/notes.txt", "text/plain", b"made by the test suite"))
    b.add_custom_part(o3.CustomPart("Metadata/settings.ini", "", b"[print]\nlayer=0.2\n"))
    b.add_custom_content_type(o3.CustomContentType("ini", "text/plain"))
    b.add_custom_relationship(o3.CustomRelationship("", "rel-notes", "http://example.com/notes",
                                                    "/Metadata/notes.txt"))
    return scene


def options(compact, compression):
    opts = o3.WriteOptions()
    opts.compact_xml = compact
    opts.compression = compression
    return opts


WRITE_OPTIONS = {
    "pretty-deflated": options(False, o3.WriteOptions.Compression.Deflate),
    "pretty-stored": options(False, o3.WriteOptions.Compression.Store),
    "compact-deflated": options(True, o3.WriteOptions.Compression.Deflate),
    "compact-stored": options(True, o3.WriteOptions.Compression.Store),
}


# ---------------------------------------------------------------------------
# Production packages
# ---------------------------------------------------------------------------

def production(merge, uuids=(), extras=False, assembly=False, nested=False):
    """Three mesh objects (and an assembly of two when asked) in a production package.

    The objects at the positions in `uuids` get a UUID. With `extras` the
    tetrahedron takes a base material, the row a component transform, the
    assembly's build item a transform, and the object parts metadata. With
    `nested` a second assembly holds the first one and the row."""
    scene = Scene()
    b = scene.builder
    group = b.add_base_material_group([o3.BaseMaterial("resin")]) if extras else None
    ids = [scene.mesh("tetrahedron", tetra(), group, 0 if extras else None),
           scene.mesh("cube", cubes(1)),
           scene.mesh("row", cubes(8))]
    if assembly:
        ids.append(scene.assembly("pair", [o3.Component(ids[0]), o3.Component(ids[1])]))
    if nested:
        ids.append(scene.assembly("nest", [o3.Component(ids[3], o3.Transform.translation(0, 9, 0)),
                                           o3.Component(ids[2])]))
    for position in uuids:
        b.set_object_uuid(ids[position], uuid(position + 1))
    for object_id in ids:
        b.add_build_item(object_id)
    if extras:
        b.set_component_transform(ids[2], o3.Transform.translation(0, 4, 0))
        b.add_external_model_metadata("Designer", "Ovelund test suite")
        b.enable_production(o3.Transform.translation(0, 0, 2))
    else:
        b.enable_production()
    b.set_production_merge_objects(merge)
    return scene


PRODUCTION = {
    "split-no-uuids": lambda: production(False),
    "split-uuids": lambda: production(False, uuids=(0, 1, 2)),
    "split-some-uuids-extras": lambda: production(False, uuids=(1,), extras=True),
    "split-assembly": lambda: production(False, assembly=True),
    "split-nested-assemblies-uuids": lambda: production(False, uuids=(0, 1, 2, 3, 4), extras=True,
                                                        assembly=True, nested=True),
    "merged-nested-assemblies": lambda: production(True, assembly=True, nested=True),
    "merged-no-uuids": lambda: production(True),
    "merged-uuids": lambda: production(True, uuids=(0, 1, 2)),
    "merged-uuids-assembly-extras": lambda: production(True, uuids=(0, 1, 2, 3), extras=True, assembly=True),
}


def expected_production_warnings(doc):
    # The root model has no UUID for its build, its single item or the assembly
    # object, and its item carries printable="1", which lib3mf reports as an
    # invalid attribute. An object without a UUID is reported twice: in its
    # object part and as the root component that points at it (that
    # component's UUID derives from the object's). The components of a
    # component object can be given no UUID at all.
    missing = 3
    for obj in doc.objects:
        missing += (0 if obj.uuid else 2) + len(obj.components)
    return collections.Counter({MISSING_UUID: missing, FOREIGN_ATTRIBUTE: 1})


# ---------------------------------------------------------------------------
# Reading through lib3mf
# ---------------------------------------------------------------------------

def read(data, strict):
    """The lib3mf model read from `data` and the reader's warnings as a Counter of (code, text)."""
    model = WRAPPER.CreateModel()
    reader = model.QueryReader("3mf")
    reader.SetStrictModeActive(strict)
    reader.ReadFromBuffer(data)
    warnings = collections.Counter(tuple(reader.GetWarning(i)) for i in range(reader.GetWarningCount()))
    return model, warnings


def summary(model):
    meshes = {}
    objects = model.GetMeshObjects()
    while objects.MoveNext():
        mesh = objects.GetCurrentMeshObject()
        meshes[mesh.GetName()] = mesh.GetTriangleCount()
    return {
        "objects": model.GetObjects().Count(),
        "component objects": model.GetComponentsObjects().Count(),
        "build items": model.GetBuildItems().Count(),
        "meshes": meshes,
    }


def expected_summary(scene, doc):
    # A production package adds the assembly object and builds only it.
    extra = 1 if doc.production.enabled else 0
    return {
        "objects": len(scene.triangles) + scene.component_objects + extra,
        "component objects": scene.component_objects + extra,
        "build items": 1 if extra else len(doc.build_items),
        "meshes": scene.triangles,
    }


def metadata(model):
    group = model.GetMetaDataGroup()
    return {group.GetMetaData(i).GetName(): group.GetMetaData(i).GetValue()
            for i in range(group.GetMetaDataCount())}


def check_plain(scene, doc, data):
    model, warnings = read(data, strict=True)
    assert warnings == collections.Counter()
    assert summary(model) == expected_summary(scene, doc)
    assert metadata(model) == {"Title": "Interop sample", "Designer": "Ovelund test suite"}
    return model


def check_production(scene, doc, data):
    model, warnings = read(data, strict=False)
    assert warnings == expected_production_warnings(doc)
    assert summary(model) == expected_summary(scene, doc)
    return model


# ---------------------------------------------------------------------------
# Tests
# ---------------------------------------------------------------------------

PLAIN = {
    "tetrahedron": plain_tetrahedron,
    "materials": plain_materials,
    "colours": plain_colours,
    "components": plain_components,
    "package-parts": plain_package_parts,
}


@pytest.mark.parametrize("opts", WRITE_OPTIONS.values(), ids=WRITE_OPTIONS.keys())
@pytest.mark.parametrize("make", PLAIN.values(), ids=PLAIN.keys())
def test_plain_packages_load_strictly_without_warnings(make, opts):
    scene = make()
    doc = scene.builder.build()
    check_plain(scene, doc, o3.write_to_buffer(doc, opts))


def test_plain_package_details_read_back():
    scene = plain_materials()
    doc = scene.builder.build()
    model = check_plain(scene, doc, o3.write_to_buffer(doc))
    assert (model.GetUnit(), model.GetLanguage()) == (lib3mf.ModelUnit.Inch, "de-DE")
    groups = model.GetBaseMaterialGroups()
    assert groups.Count() == 1 and groups.MoveNext()
    group = groups.GetCurrentBaseMaterialGroup()
    assert [group.GetName(i) for i in group.GetAllPropertyIDs()] == ["steel", "paint"]

    scene = plain_package_parts()
    doc = scene.builder.build()
    model = check_plain(scene, doc, o3.write_to_buffer(doc))
    assert model.HasPackageThumbnailAttachment()


@pytest.mark.parametrize("layout", ["single", "split", "merged"])
def test_colour_groups_read_back(layout):
    scene = plain_colours()
    b = scene.builder
    if layout != "single":
        b.enable_production()
        b.set_production_merge_objects(layout == "merged")
    doc = b.build()
    data = o3.write_to_buffer(doc)
    model = check_plain(scene, doc, data) if layout == "single" else check_production(scene, doc, data)
    groups = colour_groups(model)
    expected = [(c.r, c.g, c.b, c.a) for c in COLOURS]
    # A split package carries the group in each part that names it.
    assert [colours for _, colours in groups.values()] == [expected] * (2 if layout == "split" else 1)
    coloured = mesh_colours(model, groups)
    assert coloured["per corner"] == (None, [(k % 3, (k + 1) % 3, (k + 2) % 3) for k in range(24)])
    # lib3mf gives the object's colour to triangles that name none.
    assert coloured["blue"] == (2, [(2, 2, 2)] * 4)


@pytest.mark.parametrize("opts", [WRITE_OPTIONS["pretty-deflated"], WRITE_OPTIONS["compact-stored"]],
                         ids=["pretty-deflated", "compact-stored"])
@pytest.mark.parametrize("make", PRODUCTION.values(), ids=PRODUCTION.keys())
def test_production_packages_load_with_only_the_expected_warnings(make, opts):
    scene = make()
    doc = scene.builder.build()
    check_production(scene, doc, o3.write_to_buffer(doc, opts))


@pytest.mark.parametrize("merge", [False, True], ids=["split", "merged"])
def test_root_components_never_repeat_an_object_uuid(merge):
    scene = production(merge, uuids=(0, 1, 2))
    doc = scene.builder.build()
    data = o3.write_to_buffer(doc)
    check_production(scene, doc, data)
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        root = archive.read("3D/3dmodel.model").decode()
    component_uuids = re.findall(r'<component [^>]*p:UUID="([^"]+)"', root)
    object_uuids = {obj.uuid for obj in doc.objects}
    assert len(set(component_uuids)) == len(doc.objects)
    assert object_uuids.isdisjoint(component_uuids)

    # The same root with each component repeating its object's UUID is refused.
    by_id = {str(obj.id): obj.uuid for obj in doc.objects}
    repeated = re.sub(r'objectid="(\d+)" p:UUID="[^"]+"',
                      lambda m: f'objectid="{m[1]}" p:UUID="{by_id[m[1]]}"', root)
    with pytest.raises(lib3mf.ELib3MFException, match="UUID is not unique"):
        read(replace_part(data, "3D/3dmodel.model", repeated.encode()), strict=False)


def replace_part(data, name, body):
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as source, zipfile.ZipFile(out, "w") as target:
        for info in source.infolist():
            target.writestr(info.filename, body if info.filename == name else source.read(info))
    return out.getvalue()


def watermarked_plain():
    scene = Scene()
    scene.builder.add_build_item(scene.mesh("row", cubes(10)))
    return scene


@pytest.mark.parametrize(
    "make, check",
    [(watermarked_plain, check_plain),
     (lambda: production(False, uuids=(0, 2)), check_production),
     (lambda: production(False, assembly=True, nested=True), check_production),
     (lambda: production(True), check_production)],
    ids=["plain", "production-split", "production-split-assemblies", "production-merged"],
)
def test_watermarked_packages_load_like_the_others(make, check):
    scene = make()
    doc = scene.builder.build()
    opts = o3.WriteOptions()
    opts.watermark = o3.WatermarkConfig(b"\x5a", b"interop", 1)
    data = o3.write_to_buffer(doc, opts)
    found = o3.detect_watermark(data, b"interop")
    assert (found.has_l1_payload, found.payload) == (True, b"\x5a")
    check(scene, doc, data)
