"""Packages in the forms 3MF readers accept are marked and detected: quotes, white space, prefixes,
model parts found through relationships; archives that are no 3MF package are refused."""

import io
import re
import zipfile

import numpy as np
import pytest

import _ovelund_3mf as o3
from conftest import grid_arrays, lib3mf_or_skip

CORE = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02"
PRODUCTION = "http://schemas.microsoft.com/3dmanufacturing/production/2015/06"
OTHER = "http://example.com/other-tool/2024"
MODEL_TYPE = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"
CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/>'
    "</Types>")
KEY = b"forms key"
PAYLOAD = b"form 7"


def relationships(targets):
    rels = "".join(f'<Relationship Target="{t}" Id="rel{i}" Type="{MODEL_TYPE}"/>' for i, t in enumerate(targets))
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            f'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{rels}</Relationships>')


def surface(n, height):
    """A curved n x n grid: its triangles have edges of distinct lengths, so most carry a bit under either anchor."""
    vertices, triangles = grid_arrays(n)
    vertices = vertices.copy()
    vertices[:, 0] *= 1.3
    vertices[:, 2] = height * np.sin(vertices[:, 0] * 0.7) * np.cos(vertices[:, 1] * 0.3)
    return vertices, triangles


class Form:
    """How a model part is spelled: quotes, what surrounds '=', the elements' prefix, foreign elements."""

    def __init__(self, quote='"', equals="=", space=" ", prefix="", foreign=False):
        self.quote, self.equals, self.space, self.prefix, self.foreign = quote, equals, space, prefix, foreign

    def attributes(self, **values):
        return "".join(f"{self.space}{name}{self.equals}{self.quote}{value}{self.quote}" for name, value in values.items())

    def mesh_object(self, object_id, name, vertices, triangles):
        m = self.prefix
        parts = [f'<{m}object id="{object_id}" name="{name}" type="model"><{m}mesh><{m}vertices>']
        parts += [f"<{m}vertex{self.attributes(x=f'{v[0]:.6g}', y=f'{v[1]:.6g}', z=f'{v[2]:.6g}')}/>" for v in vertices]
        parts.append(f"</{m}vertices><{m}triangles>")
        for k, t in enumerate(triangles):
            parts.append(f"<{m}triangle{self.attributes(v1=t[0], v2=t[1], v3=t[2])}/>\n")
            if self.foreign and k % 50 == 0:
                parts.append(f'<x:triangle v1="{t[2]}" v2="{t[1]}" v3="{t[0]}"/>\n')
        parts.append(f"</{m}triangles></{m}mesh></{m}object>")
        return "".join(parts)

    def model(self, resources, build):
        m = self.prefix
        declarations = f'xmlns="{CORE}" xmlns:p="{PRODUCTION}" xmlns:x="{OTHER}"'
        if m:
            declarations += f' xmlns:{m[:-1]}="{CORE}"'
        return (f'<?xml version="1.0" encoding="UTF-8"?>\n<!-- written by hand -->\n'
                f'<{m}model unit="millimeter" xml:lang="en-US" {declarations} requiredextensions="p">'
                f"<{m}resources>{resources}</{m}resources><{m}build>{build}</{m}build></{m}model>")


MESHES = {"first": surface(24, 2.0), "second": surface(18, 3.0)}


def package(form, root="3D/3dmodel.model", root_target="/3D/3dmodel.model", object_parts=None):
    """Both meshes in the root model, or, with `object_parts` ({mesh name: (part, target from the
    root)}), each in an object part of its own that a components object of the root names."""
    entries = {"[Content_Types].xml": CONTENT_TYPES, "_rels/.rels": relationships([root_target])}
    m = form.prefix
    if object_parts is None:
        resources = "".join(form.mesh_object(i + 1, name, *MESHES[name]) for i, name in enumerate(MESHES))
        build = "".join(f'<{m}item objectid="{i + 1}"/>' for i in range(len(MESHES)))
    else:
        resources, build = "", ""
        for i, name in enumerate(MESHES):
            part, _ = object_parts[name]
            entries[part] = form.model(form.mesh_object(1, name, *MESHES[name]), "")
            resources += (f'<{m}object id="{10 + i}" type="model"><{m}components>'
                          f'<{m}component objectid="1" p:path="/{part}"/></{m}components></{m}object>')
            build += f'<{m}item objectid="{10 + i}"/>'
        folder, _, file = root.rpartition("/")
        entries[f"{folder}/_rels/{file}.rels"] = relationships([target for _, target in object_parts.values()])
    entries[root] = form.model(resources, build)
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, text in entries.items():
            archive.writestr(name, text)
    return buffer.getvalue()




def object_parts(root_folder):
    """An object part named relative to the root's folder, another absolute; lib3mf resolves no '..'."""
    return {"first": (f"{root_folder}/Parts/a.model", "Parts/a.model"), "second": ("Objects/b.model", "/Objects/b.model")}


CASES = {
    "double_quotes": lambda: package(Form()),
    "single_quotes": lambda: package(Form(quote="'")),
    "spaces_around_equals": lambda: package(Form(equals=" = ")),
    "tabs_and_line_breaks": lambda: package(Form(equals="\t=\n", space="\n\t")),
    "core_prefix": lambda: package(Form(prefix="m:")),
    "other_namespace_prefix": lambda: package(Form(foreign=True)),
    "root_3D_model": lambda: package(Form(), root="3D/model.model", root_target="/3D/model.model"),
    "root_Models_main": lambda: package(Form(quote="'"), root="Models/main.model", root_target="/Models/main.model"),
    "object_parts_through_relationships": lambda: package(Form(), object_parts=object_parts("3D")),
    "everything_at_once": lambda: package(Form(quote="'", equals=" = ", prefix="m:", foreign=True),
                                          root="Models/main.model", root_target="/Models/main.model",
                                          object_parts=object_parts("Models")),
}


def lib3mf_meshes(data):
    """Per mesh object name: its vertex positions and its triangles' indices, as lib3mf reads them."""
    _, wrapper = lib3mf_or_skip()
    model = wrapper.CreateModel()
    model.QueryReader("3mf").ReadFromBuffer(data)
    found = {}
    objects = model.GetMeshObjects()
    while objects.MoveNext():
        mesh = objects.GetCurrentMeshObject()
        positions = [tuple(v.Coordinates) for v in mesh.GetVertices()]
        found[mesh.GetName()] = (positions, [tuple(t.Indices) for t in mesh.GetTriangleIndices()])
    return found


def cyclic(triangle):
    """The triangle's corners rotated to start at the smallest index: equal for all three rotations."""
    k = triangle.index(min(triangle))
    return triangle[k:] + triangle[:k]


FOREIGN_TRIANGLE = re.compile(rb"<x:triangle [^>]*>")


@pytest.mark.parametrize("anchor", ["index", "geometry"])
@pytest.mark.parametrize("case", list(CASES))
def test_every_form_is_marked_detected_and_read_alike(case, anchor):
    data = CASES[case]()
    config = o3.WatermarkConfig(PAYLOAD, KEY)
    if anchor == "geometry":
        config.anchor = o3.WatermarkAnchor.Geometry
    marked = o3.watermark_package(data, config)

    found = o3.detect_watermark(marked, KEY)
    assert (found.has_l1_payload, found.payload, found.has_l2_signature) == (True, PAYLOAD, True)
    if anchor == "index":
        assert found.anchor == o3.WatermarkAnchor.Index

    before, after = lib3mf_meshes(data), lib3mf_meshes(marked)
    assert sorted(before) == sorted(after) == sorted(MESHES)
    rotated = 0
    for name, (positions, triangles) in before.items():
        marked_positions, marked_triangles = after[name]
        assert marked_positions == positions
        assert len(triangles) == len(MESHES[name][1])
        assert [cyclic(t) for t in marked_triangles] == [cyclic(t) for t in triangles]
        rotated += sum(a != b for a, b in zip(marked_triangles, triangles))
    assert rotated > 0, "no triangle was turned"

    source, result = zipfile.ZipFile(io.BytesIO(data)), zipfile.ZipFile(io.BytesIO(marked))
    for name in source.namelist():
        if not name.endswith(".model"):
            assert result.read(name) == source.read(name), name
        assert FOREIGN_TRIANGLE.findall(result.read(name)) == FOREIGN_TRIANGLE.findall(source.read(name))


def zip_of(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, text in entries.items():
            archive.writestr(name, text)
    return buffer.getvalue()


REFUSALS = {
    "empty_zip": (zip_of({}), "holds no 3MF model part"),
    "no_model_part": (zip_of({"[Content_Types].xml": CONTENT_TYPES, "Metadata/notes.txt": "no model"}),
                      "holds no 3MF model part"),
    "root_named_but_missing": (zip_of({"_rels/.rels": relationships(["/3D/model.model"]),
                                       "3D/other.model": Form().model("", "")}), "holds no 3MF model part"),
    "model_part_without_triangles": (zip_of({"_rels/.rels": relationships(["/3D/3dmodel.model"]),
                                             "3D/3dmodel.model": Form().model("", "")}), "hold no triangles"),
}


@pytest.mark.parametrize("case", list(REFUSALS))
def test_what_is_no_3mf_package_is_refused_and_nothing_written(case, tmp_path):
    data, message = REFUSALS[case]
    config = o3.WatermarkConfig(PAYLOAD, KEY)
    with pytest.raises(o3.InputError, match=message):
        o3.watermark_package(data, config)
    source = tmp_path / "in.3mf"
    source.write_bytes(data)
    with pytest.raises(o3.InputError, match=message):
        o3.watermark_file(source, tmp_path / "out.3mf", config)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.3mf"]
