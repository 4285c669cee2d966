"""Packages other tools wrote, read back: the objects, meshes, placements and colours lib3mf reads in them.

Each package is made here at run time by an independent tool (lib3mf, trimesh,
PrusaSlicer, MeshLib). read() must give what lib3mf reports for the same
bytes, and read_mesh() the build trimesh loads; PrusaSlicer must load a
project read and written again by this library as it loaded the original.
"""

import io
import math
import re
import subprocess
import xml.etree.ElementTree as ElementTree
import zipfile

import numpy as np
import pytest

import _ovelund_3mf as o3
import ovelund_3mf
from conftest import (TETRA_TRIANGLES, TETRA_VERTICES, lib3mf_or_skip, meshlib_or_skip, prusa_or_skip,
                      torus_arrays, write_binary_stl)

lib3mf, WRAPPER = lib3mf_or_skip()


def torus(rings=16, sides=8):
    vertices, triangles = torus_arrays(rings, sides, major=10.0, minor=3.0, split=((0, 1, 2), (0, 2, 3)))
    return vertices.astype(np.float32), triangles.astype(np.uint32)


# ---------------------------------------------------------------------------
# A comparable summary: from lib3mf's model, and from a read Document
# ---------------------------------------------------------------------------

UNITS = {lib3mf.ModelUnit.MicroMeter: "Micron", lib3mf.ModelUnit.MilliMeter: "Millimeter",
         lib3mf.ModelUnit.CentiMeter: "Centimeter", lib3mf.ModelUnit.Inch: "Inch",
         lib3mf.ModelUnit.Foot: "Foot", lib3mf.ModelUnit.Meter: "Meter"}


def lib3mf_rgba(colour):
    return (colour.Red, colour.Green, colour.Blue, colour.Alpha)


def lib3mf_matrix(transform):
    return np.array([[transform.Fields[row][col] for col in range(3)] for row in range(4)], dtype=np.float32)


def each(iterator, current):
    items = []
    while iterator.MoveNext():
        items.append(current(iterator))
    return items


def lib3mf_metadata(group):
    entries = [group.GetMetaData(i) for i in range(group.GetMetaDataCount())]
    return [(entry.GetKey(), entry.GetValue()) for entry in entries]


def without_dangling_relationships(data):
    """`data` without package relationships to parts it does not hold (lib3mf refuses those)."""
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        parts = {name.lower() for name in archive.namelist()}
        rels = archive.read("_rels/.rels").decode()
        kept = re.sub(r"<Relationship\b[^>]*>",
                      lambda m: m[0] if re.search(r'Target="/?([^"]+)"', m[0])[1].lower() in parts else "", rels)
        if kept == rels:
            return data
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w") as target:
            for info in archive.infolist():
                target.writestr(info, kept if info.filename == "_rels/.rels" else archive.read(info))
        return out.getvalue()


def lib3mf_summary(data):
    """What lib3mf reads in `data`: unit, metadata, groups, objects (ids as in the model), build."""
    model = WRAPPER.CreateModel()
    reader = model.QueryReader("3mf")
    reader.SetStrictModeActive(False)
    reader.ReadFromBuffer(data)
    objects = each(model.GetObjects(), lambda it: it.GetCurrentObject())
    model_id = {obj.GetUniqueResourceID(): obj.GetModelResourceID() for obj in objects}

    def colour(resource, property_id):
        if model.GetPropertyTypeByID(resource) == lib3mf.PropertyType.Colors:
            return lib3mf_rgba(model.GetColorGroupByID(resource).GetColor(property_id))
        return lib3mf_rgba(model.GetBaseMaterialGroupByID(resource).GetDisplayColor(property_id))

    summary = {
        "unit": UNITS[model.GetUnit()],
        "metadata": lib3mf_metadata(model.GetMetaDataGroup()),
        "colour groups": {group.GetModelResourceID(): [lib3mf_rgba(group.GetColor(i))
                                                       for i in group.GetAllPropertyIDs()]
                          for group in each(model.GetColorGroups(), lambda it: it.GetCurrentColorGroup())},
        "base materials": {group.GetModelResourceID(): [(group.GetName(i), lib3mf_rgba(group.GetDisplayColor(i)))
                                                        for i in group.GetAllPropertyIDs()]
                           for group in each(model.GetBaseMaterialGroups(),
                                             lambda it: it.GetCurrentBaseMaterialGroup())},
        "objects": [],
        "build": [(model_id[item.GetObjectResourceID()], item.GetPartNumber(),
                   lib3mf_matrix(item.GetObjectTransform()))
                  for item in each(model.GetBuildItems(), lambda it: it.GetCurrent())],
    }
    for obj in objects:
        record = {"id": model_id[obj.GetUniqueResourceID()], "name": obj.GetName(), "type": obj.GetType().name,
                  "partnumber": obj.GetPartNumber(), "metadata": lib3mf_metadata(obj.GetMetaDataGroup())}
        if obj.IsComponentsObject():
            assembly = model.GetComponentsObjectByID(obj.GetUniqueResourceID())
            components = [assembly.GetComponent(i) for i in range(assembly.GetComponentCount())]
            record["components"] = [(model_id[c.GetObjectResourceID()], lib3mf_matrix(c.GetTransform()))
                                    for c in components]
        else:
            mesh = model.GetMeshObjectByID(obj.GetUniqueResourceID())
            resource, property_id, has_colour = mesh.GetObjectLevelProperty()
            # lib3mf gives the object's property to every triangle that names none.
            record.update({
                "vertices": np.array([v.Coordinates[:] for v in mesh.GetVertices()], np.float32).reshape(-1, 3),
                "triangles": np.array([t.Indices[:] for t in mesh.GetTriangleIndices()],
                                      np.uint32).reshape(-1, 3),
                "colour": colour(resource, property_id) if has_colour else None,
                "triangle colours": [None if p.ResourceID == 0 else
                                     tuple(colour(p.ResourceID, p.PropertyIDs[k]) for k in range(3))
                                     for p in mesh.GetAllTriangleProperties()],
            })
        summary["objects"].append(record)
    return summary


def our_rgba(colour):
    return (colour.r, colour.g, colour.b, colour.a)


def our_summary(doc):
    """The summary lib3mf_summary gives, from a read Document."""
    uri = {ns.prefix: ns.uri for ns in doc.custom_namespaces}

    def key(name):
        # lib3mf keys a namespaced name by its namespace; the document keeps the prefix it was read with.
        prefix, colon, local = name.rpartition(":")
        return f"{uri[prefix]}:{local}" if colon else name

    def metadata(entries):
        return [(key(m.name), m.value) for m in entries]

    palette = {g.id: [our_rgba(c) for c in g.colors] for g in doc.color_groups}
    palette.update({g.id: [our_rgba(m.display_color) for m in g.materials] for g in doc.base_material_groups})
    summary = {
        "unit": doc.unit.name,
        "metadata": metadata(doc.metadata),
        "colour groups": {g.id: [our_rgba(c) for c in g.colors] for g in doc.color_groups},
        "base materials": {g.id: [(m.name, our_rgba(m.display_color)) for m in g.materials]
                           for g in doc.base_material_groups},
        "objects": [],
        "build": [(item.object_id, item.partnumber, np.float32(item.transform.m).reshape(4, 3))
                  for item in doc.build_items],
    }
    for obj in doc.objects:
        record = {"id": obj.id, "name": obj.name, "type": obj.type.name, "partnumber": obj.partnumber,
                  "metadata": metadata(obj.metadata)}
        if obj.components:
            record["components"] = [(c.object_id, np.float32(c.transform.m).reshape(4, 3))
                                    for c in obj.components]
        else:
            whole = palette[obj.pid][obj.pindex] if obj.pid is not None else None
            unnamed = (whole,) * 3 if whole else None
            rows = obj.triangle_property_array()
            record.update({
                "vertices": obj.vertex_array(),
                "triangles": obj.triangle_array(),
                "colour": whole,
                "triangle colours": ([tuple(palette[pid][k] for k in corners) if pid else unnamed
                                      for pid, *corners in rows.tolist()] if len(rows)
                                     else [unnamed] * len(obj.triangle_array())),
            })
        summary["objects"].append(record)
    return summary


def assert_same(ours, theirs, where="summary"):
    """`ours` equals `theirs` part by part; float arrays to float32 rounding. Names the first difference."""
    if isinstance(theirs, np.ndarray):
        assert np.shape(ours) == theirs.shape, where
        if theirs.dtype.kind == "f":
            np.testing.assert_allclose(ours, theirs, rtol=1e-6, atol=1e-6, err_msg=where)
        else:
            np.testing.assert_array_equal(ours, theirs, err_msg=where)
    elif isinstance(theirs, dict):
        assert list(ours) == list(theirs), where
        for key in theirs:
            assert_same(ours[key], theirs[key], f"{where}[{key!r}]")
    elif isinstance(theirs, (list, tuple)):
        assert len(ours) == len(theirs), f"{where}: {ours!r} != {theirs!r}"
        for index, (mine, other) in enumerate(zip(ours, theirs)):
            assert_same(mine, other, f"{where}[{index}]")
    else:
        assert ours == theirs, where


def features(summary):
    """What a package holds, in counts: to show that a case has what it is meant to try."""
    meshes = [o for o in summary["objects"] if "components" not in o]
    return {
        "objects": [("components" if "components" in o else "mesh", o["name"]) for o in summary["objects"]],
        "components": sum(len(o.get("components", ())) for o in summary["objects"]),
        "build items": len(summary["build"]),
        "turned or scaled placements": sum(not np.allclose(placement[-1][:3], np.eye(3)) for placement in
                                           summary["build"] + [c for o in summary["objects"]
                                                               for c in o.get("components", ())]),
        "triangles": sum(len(o["triangles"]) for o in meshes),
        "colour groups": [len(g) for g in summary["colour groups"].values()],
        "base materials": [len(g) for g in summary["base materials"].values()],
        "coloured triangles": sum(c is not None for o in meshes for c in o["triangle colours"]),
        "corner-coloured triangles": sum(c is not None and len(set(c)) > 1
                                         for o in meshes for c in o["triangle colours"]),
        "metadata": len(summary["metadata"]) + sum(len(o["metadata"]) for o in summary["objects"]),
    }


# ---------------------------------------------------------------------------
# Packages other tools write
# ---------------------------------------------------------------------------

def lib3mf_transform(rows):
    transform = lib3mf.Transform()
    for r in range(4):
        for c in range(3):
            transform.Fields[r][c] = rows[r][c]
    return transform


def lib3mf_package(tmp_path):
    """Four meshes (one a support), an assembly placing one twice, both kinds of material, metadata."""
    model = WRAPPER.CreateModel()
    model.SetUnit(lib3mf.ModelUnit.CentiMeter)
    metadata = model.GetMetaDataGroup()
    metadata.AddMetaData("", "Title", "Foreign sample", "xs:string", False)
    metadata.AddMetaData("", "Designer", "lib3mf", "xs:string", False)
    metadata.AddMetaData("http://example.com/shop", "batch", "B-7 & <8>", "xs:string", True)
    materials = model.AddBaseMaterialGroup()
    steel = materials.AddMaterial("steel", WRAPPER.RGBAToColor(160, 160, 170, 255))
    paint = materials.AddMaterial("paint", WRAPPER.RGBAToColor(200, 20, 20, 128))
    colours = model.AddColorGroup()
    palette = [colours.AddColor(WRAPPER.RGBAToColor(*rgba))
               for rgba in ((255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 100))]

    def mesh(name, vertices, triangles):
        obj = model.AddMeshObject()
        obj.SetName(name)
        obj.SetGeometry([lib3mf.Position(tuple(float(c) for c in v)) for v in vertices],
                        [lib3mf.Triangle(tuple(int(i) for i in t)) for t in triangles])
        return obj

    def properties(resource, ids):
        return lib3mf.TriangleProperties(resource.GetResourceID(), tuple(ids))

    # Per corner: triangle k has colours k, k + 1, k + 2; the object's colour is green.
    vertices, triangles = torus()
    corners = mesh("per corner", vertices, triangles)
    corners.SetObjectLevelProperty(colours.GetResourceID(), palette[1])
    corners.SetAllTriangleProperties([properties(colours, [palette[(k + j) % 3] for j in range(3)])
                                      for k in range(len(triangles))])
    corners.GetMetaDataGroup().AddMetaData("", "Description", "coloured per corner", "xs:string", False)
    # Painted, except triangle 1 of steel: lib3mf writes it with p1 alone.
    painted = mesh("materials \u00e9 & <b>", TETRA_VERTICES * 2, TETRA_TRIANGLES)
    painted.SetObjectLevelProperty(materials.GetResourceID(), paint)
    painted.SetTriangleProperties(1, properties(materials, [steel] * 3))
    painted.SetPartNumber("P-2")
    plain = mesh("plain", TETRA_VERTICES * 3, TETRA_TRIANGLES)
    brace = mesh("brace", TETRA_VERTICES, TETRA_TRIANGLES)
    brace.SetType(lib3mf.ObjectType.Support)

    pair = model.AddComponentsObject()
    pair.SetName("pair")
    turn = 0.3
    pair.AddComponent(plain, lib3mf_transform([[math.cos(turn), math.sin(turn), 0],
                                               [-math.sin(turn), math.cos(turn), 0], [0, 0, 1], [5, 6, 7]]))
    pair.AddComponent(plain, lib3mf_transform([[0.5, 0, 0], [0, 2, 0], [0, 0, -1], [-3, 0, 2.5]]))
    model.AddBuildItem(pair, lib3mf_transform([[1, 0, 0], [0, 0, 1], [0, -1, 0], [10, 20, 30]]))
    model.AddBuildItem(corners, WRAPPER.GetTranslationTransform(1.5, -2, 0))
    model.AddBuildItem(painted, WRAPPER.GetIdentityTransform()).SetPartNumber("ITEM-2")
    model.AddBuildItem(brace, WRAPPER.GetUniformScaleTransform(1.25))
    path = tmp_path / "lib3mf.3mf"
    model.QueryWriter("3mf").WriteToFile(str(path))
    return path.read_bytes()


def trimesh_package(tmp_path):
    """A scene: a box with two face colours, turned; a sphere of one colour, scaled; the box again under it."""
    trimesh = pytest.importorskip("trimesh")
    pytest.importorskip("lxml")
    pytest.importorskip("networkx")
    box = trimesh.creation.box(extents=(2, 3, 4))
    box.visual.face_colors = np.tile([[255, 0, 0, 255], [0, 0, 255, 255]], (6, 1))
    ball = trimesh.creation.icosphere(subdivisions=1, radius=1.5)
    ball.visual.face_colors = [10, 200, 30, 128]
    scene = trimesh.Scene()
    moves = trimesh.transformations
    scene.add_geometry(box, node_name="box", geom_name="box",
                       transform=moves.translation_matrix([10, 0, 0]) @ moves.rotation_matrix(0.5, [0, 0, 1]))
    scene.add_geometry(ball, node_name="ball", geom_name="ball",
                       transform=moves.translation_matrix([0, 5, 1]) @ moves.scale_matrix(2))
    scene.graph.update(frame_from="ball", frame_to="ball box", geometry="box",
                       matrix=moves.rotation_matrix(1.0, [1, 1, 0]) @ moves.translation_matrix([0, 0, 3]))
    return scene.export(file_type="3mf")


def prusa_project_path(tmp_path):
    """A PrusaSlicer project of a box and a torus, each placed twice (its second instance an assembly)."""
    prusa = prusa_or_skip()
    box_vertices = np.array([[x, y, z] for z in (0, 8) for y in (0, 6) for x in (0, 4)], np.float32)
    box_triangles = np.array([[0, 2, 1], [1, 2, 3], [4, 5, 6], [5, 7, 6], [0, 1, 4], [1, 5, 4],
                              [2, 6, 3], [3, 6, 7], [0, 4, 2], [2, 4, 6], [1, 3, 5], [3, 7, 5]], np.uint32)
    stls = [str(tmp_path / "box.stl"), str(tmp_path / "torus.stl")]
    write_binary_stl(stls[0], box_vertices, box_triangles)
    write_binary_stl(stls[1], *torus())
    out = tmp_path / "project.3mf"
    subprocess.run([prusa, "--merge", "--duplicate", "2", "--rotate", "30", "--export-3mf", "-o", str(out),
                    *stls], check=True, capture_output=True, timeout=300)
    return out


def prusa_package(tmp_path):
    return prusa_project_path(tmp_path).read_bytes()


def meshlib_package(coloured):
    """A torus written by MeshLib: `coloured` is "faces", "vertices", "object" or None."""
    def make(tmp_path):
        mr = meshlib_or_skip()
        import meshlib.mrmeshnumpy as mn

        vertices, triangles = torus()
        settings = mr.SaveSettings()
        palette = [mr.Color(255, 0, 0, 255), mr.Color(0, 0, 255, 255), mr.Color(0, 255, 0, 128)]
        if coloured == "faces":
            colours = mr.std_vector_Color()
            for k in range(len(triangles)):
                colours.append(palette[k % 3])
            settings.primitiveColors = colours
        elif coloured == "vertices":
            colours = mr.VertColors()
            for k in range(len(vertices)):
                colours.vec_.append(palette[k % 3])
            settings.colors = colours
        elif coloured == "object":
            settings.solidColor = mr.std_optional_Color(mr.Color(10, 20, 30, 40))
        path = tmp_path / "meshlib.3mf"
        mr.saveMesh(mn.meshFromFacesVerts(triangles.astype(np.int32), vertices), str(path), settings)
        return path.read_bytes()

    return make


def expected(objects, components=0, build=1, turned=0, triangles=0, colour_groups=(), base=(), coloured=0,
             by_corner=0, metadata=0):
    return {"objects": objects, "components": components, "build items": build,
            "turned or scaled placements": turned, "triangles": triangles, "colour groups": list(colour_groups),
            "base materials": list(base), "coloured triangles": coloured, "corner-coloured triangles": by_corner,
            "metadata": metadata}


TORUS = 2 * 16 * 8
PRUSA_METADATA = 10  # Version3mf, Title, Designer, ..., Application
CASES = {
    "lib3mf": (lib3mf_package, expected(
        [("mesh", "per corner"), ("mesh", "materials \u00e9 & <b>"), ("mesh", "plain"), ("mesh", "brace"),
         ("components", "pair")], components=2, build=4, turned=4, triangles=TORUS + 12,
        colour_groups=[3], base=[2], coloured=TORUS + 4, by_corner=TORUS, metadata=4)),
    # trimesh writes no colour: the scene's colours are not in the package.
    "trimesh scene": (trimesh_package, expected(
        [("mesh", "box"), ("mesh", "ball"), ("components", "ball")], components=2, build=2, turned=3,
        triangles=12 + 80)),
    "prusaslicer project": (prusa_package, expected(
        [("mesh", ""), ("components", ""), ("mesh", ""), ("components", "")], components=2, build=4,
        triangles=12 + TORUS, metadata=PRUSA_METADATA)),
    "meshlib plain": (meshlib_package(None), expected([("mesh", "")], triangles=TORUS)),
    "meshlib face colours": (meshlib_package("faces"), expected(
        [("mesh", "")], triangles=TORUS, colour_groups=[3], coloured=TORUS)),
    "meshlib vertex colours": (meshlib_package("vertices"), expected(
        [("mesh", "")], triangles=TORUS, colour_groups=[3], coloured=TORUS, by_corner=TORUS)),
    "meshlib object colour": (meshlib_package("object"), expected(
        [("mesh", "")], triangles=TORUS, colour_groups=[1], coloured=TORUS)),
}


@pytest.fixture(params=CASES.values(), ids=CASES.keys())
def case(request, tmp_path):
    make, wanted = request.param
    return make(tmp_path), wanted


def test_reads_what_lib3mf_reads(case):
    data, wanted = case
    # PrusaSlicer names a thumbnail it does not write when it runs headless.
    theirs = lib3mf_summary(without_dangling_relationships(data))
    assert features(theirs) == wanted
    assert_same(our_summary(ovelund_3mf.read(data)), theirs)


def test_read_mesh_is_the_build_trimesh_loads(case):
    trimesh = pytest.importorskip("trimesh")
    pytest.importorskip("lxml")
    data, _ = case
    vertices, faces = ovelund_3mf.read_mesh(data)
    theirs = trimesh.load(io.BytesIO(data), file_type="3mf", force="mesh", process=False)
    assert len(faces) == len(theirs.faces)
    np.testing.assert_allclose([vertices.min(0), vertices.max(0)], theirs.bounds, rtol=1e-6, atol=1e-5)


# ---------------------------------------------------------------------------
# A PrusaSlicer project read and written again
# ---------------------------------------------------------------------------

def prusa_info(path):
    """PrusaSlicer's --info of the package, object by object: each a dict of its reported facts."""
    run = subprocess.run([prusa_or_skip(), "--info", str(path)], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    objects = []
    for line in run.stdout.splitlines():
        if re.fullmatch(r"\[[^\]]*\]", line):  # "[file name]" opens an object's facts
            objects.append({})
        elif " = " in line and objects:
            key, value = (part.strip() for part in line.split(" = ", 1))
            objects[-1][key] = value
    assert objects and all("number_of_facets" in facts for facts in objects), run.stdout
    return objects


def config_parts(path):
    with zipfile.ZipFile(path) as archive:
        return {name: archive.read(name) for name in archive.namelist()
                if re.fullmatch(r"Metadata/Slic3r_PE.*\.config", name)}


def config_names(path):
    """The object and volume names of the package's PrusaSlicer model config."""
    root = ElementTree.fromstring(config_parts(path)["Metadata/Slic3r_PE_model.config"])
    return [(entry.get("type"), entry.get("value")) for entry in root.iter("metadata")
            if entry.get("key") == "name"]


def test_prusaslicer_loads_the_project_written_again(tmp_path):
    original = prusa_project_path(tmp_path)
    rewritten = tmp_path / "rewritten.3mf"
    o3.write_to_file(str(rewritten), ovelund_3mf.read(original))

    configs = config_parts(original)
    assert "Metadata/Slic3r_PE_model.config" in configs
    assert config_parts(rewritten) == configs

    before, after = prusa_info(original), prusa_info(rewritten)
    assert [o["number_of_facets"] for o in after] == [o["number_of_facets"] for o in before]
    assert [(o["manifold"], o["number_of_parts"]) for o in after] == [(o["manifold"], o["number_of_parts"])
                                                                      for o in before]
    sizes = ["size_x", "size_y", "size_z", "min_x", "min_y", "min_z", "volume"]
    np.testing.assert_allclose([[float(o[k]) for k in sizes] for o in after],
                               [[float(o[k]) for k in sizes] for o in before], rtol=1e-5, atol=1e-4)

    # PrusaSlicer took the objects' names and parts from the rewritten config: its own
    # project of the rewritten package names them as the original did.
    again = tmp_path / "again.3mf"
    subprocess.run([prusa_or_skip(), "--export-3mf", "-o", str(again), str(rewritten)],
                   check=True, capture_output=True, timeout=300)
    assert config_names(again) == config_names(original) == [("object", "box.stl"), ("volume", "box.stl"),
                                                             ("object", "torus.stl"), ("volume", "torus.stl")]


# ---------------------------------------------------------------------------
# What the document has no field for, and a package without a build
# ---------------------------------------------------------------------------

def one_triangle_model():
    model = WRAPPER.CreateModel()
    obj = model.AddMeshObject()
    obj.SetGeometry([lib3mf.Position((0., 0., 0.)), lib3mf.Position((1., 0., 0.)), lib3mf.Position((0., 1., 0.))],
                    [lib3mf.Triangle((0, 1, 2))])
    return model, obj


def texture(model):
    image = pytest.importorskip("PIL.Image")
    png = io.BytesIO()
    image.new("RGB", (8, 8), (200, 30, 30)).save(png, "PNG")
    attachment = model.AddAttachment("/3D/Textures/t.png",
                                     "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dtexture")
    attachment.ReadFromBuffer(list(png.getvalue()))
    group = model.AddTexture2DGroup(model.AddTexture2DFromAttachment(attachment))
    return group.GetResourceID(), group.AddTex2Coord(lib3mf.Tex2Coord(0, 0))


def composite(model):
    materials = model.AddBaseMaterialGroup()
    ids = [materials.AddMaterial(name, WRAPPER.RGBAToColor(*rgba))
           for name, rgba in (("a", (255, 0, 0, 255)), ("b", (0, 0, 255, 255)))]
    group = model.AddCompositeMaterials(materials)
    return group.GetResourceID(), group.AddComposite([lib3mf.CompositeConstituent(i, 0.5) for i in ids])


def multiproperties(model):
    materials = model.AddBaseMaterialGroup()
    base = materials.AddMaterial("a", WRAPPER.RGBAToColor(255, 0, 0, 255))
    colours = model.AddColorGroup()
    colour = colours.AddColor(WRAPPER.RGBAToColor(0, 255, 0, 255))
    group = model.AddMultiPropertyGroup()
    group.AddLayer(lib3mf.MultiPropertyLayer(materials.GetResourceID(), lib3mf.BlendMethod.NoBlendMethod))
    group.AddLayer(lib3mf.MultiPropertyLayer(colours.GetResourceID(), lib3mf.BlendMethod.Mix))
    return group.GetResourceID(), group.AddMultiProperty([base, colour])


@pytest.mark.parametrize("resource", [texture, composite, multiproperties])
def test_properties_of_resources_not_read_are_dropped(resource):
    model, obj = one_triangle_model()
    obj.SetObjectLevelProperty(*resource(model))
    model.AddBuildItem(obj, WRAPPER.GetIdentityTransform())
    data = bytes(model.QueryWriter("3mf").WriteToBuffer())
    read_back = WRAPPER.CreateModel()
    read_back.QueryReader("3mf").ReadFromBuffer(data)
    theirs = each(read_back.GetMeshObjects(), lambda it: it.GetCurrentMeshObject())
    assert [mesh.GetObjectLevelProperty()[2] for mesh in theirs] == [True]
    doc = ovelund_3mf.read(data)
    assert [o.pid for o in doc.objects] == [None]
    np.testing.assert_array_equal(doc.objects[0].vertex_array(),
                                  [v.Coordinates[:] for v in theirs[0].GetVertices()])
    np.testing.assert_array_equal(doc.objects[0].triangle_array(),
                                  [t.Indices[:] for t in theirs[0].GetTriangleIndices()])
    assert len(o3.write_to_buffer(doc, o3.WriteOptions())) > 0


def test_a_package_without_build_items_reads_with_an_empty_build():
    model, _ = one_triangle_model()
    data = bytes(model.QueryWriter("3mf").WriteToBuffer())
    assert lib3mf_summary(data)["build"] == []
    doc = ovelund_3mf.read(data)
    assert (len(doc.objects), len(doc.build_items)) == (1, 0)
    vertices, faces = ovelund_3mf.read_mesh(data)
    assert vertices.shape == faces.shape == (0, 3)
    with pytest.raises(o3.InputError, match="Document has no build items"):
        o3.write_to_buffer(doc, o3.WriteOptions())
