"""Marking packages other tools wrote: the payload is found, readers still load them, nothing else changes."""

import os
import re
import struct
import subprocess
import warnings
import zipfile
import io

import numpy as np
import pytest

import _ovelund_3mf as o3
from conftest import (PRUSA, fan_capped_cylinder_arrays, grid_arrays, lib3mf_or_skip, prusa_or_skip,
                      torus_arrays, write_binary_stl)

KEY = b"seller key"
PAYLOAD = b"buyer 0042"


# ---------------------------------------------------------------------------
# Meshes: a grid, a closed curved surface and a CAD-like part with fan disks
# ---------------------------------------------------------------------------

def torus():
    """A closed curved surface, its quads split along b-d."""
    vertices, triangles = torus_arrays(rings=40, sides=24, major=20.0, minor=6.0,
                                       split=((0, 1, 3), (3, 1, 2)))
    return vertices.astype(np.float32), triangles.astype(np.uint32)


def cylinder():
    """A closed cylinder with fan-triangulated end disks (isosceles triangles),
    its wall quads split along b-d."""
    vertices, triangles = fan_capped_cylinder_arrays(segments=64, radius=10.0, height=30.0,
                                                     levels=2, split=((0, 1, 3), (1, 2, 3)))
    return vertices.astype(np.float32), triangles.astype(np.uint32)


def grid():
    vertices, triangles = grid_arrays(30)
    vertices = vertices.copy()
    vertices[:, 2] = np.sin(vertices[:, 0] * 0.7) * np.cos(vertices[:, 1] * 0.3)
    return vertices.astype(np.float32), triangles


MESHES = {"grid": grid, "torus": torus, "cylinder": cylinder}


# ---------------------------------------------------------------------------
# Source packages written by other tools, and by this library
# ---------------------------------------------------------------------------

def prusa_project(tmp_path):
    prusa_or_skip()
    stls = []
    for name, make in MESHES.items():
        stls.append(str(tmp_path / f"{name}.stl"))
        write_binary_stl(stls[-1], *make())
    out = tmp_path / "project.3mf"
    subprocess.run([PRUSA, "--export-3mf", "-o", str(out), *stls], check=True,
                   capture_output=True, timeout=300)
    return out.read_bytes()


def lib3mf_package(tmp_path):
    """Materials per triangle, a components object, two build items, written by lib3mf."""
    lib3mf, wrapper = lib3mf_or_skip()
    model = wrapper.CreateModel()
    materials = model.AddBaseMaterialGroup()
    red = materials.AddMaterial("red", wrapper.RGBAToColor(255, 0, 0, 255))
    blue = materials.AddMaterial("blue", wrapper.RGBAToColor(0, 0, 255, 255))
    meshes = []
    for name, make in MESHES.items():
        vertices, triangles = make()
        mesh = model.AddMeshObject()
        mesh.SetName(name)
        mesh.SetGeometry([lib3mf.Position(tuple(float(c) for c in v)) for v in vertices],
                         [lib3mf.Triangle(tuple(int(i) for i in t)) for t in triangles])
        properties = []
        for k in range(len(triangles)):
            first = red if k % 2 == 0 else blue
            properties.append(lib3mf.TriangleProperties(materials.GetResourceID(),
                                                        (first, blue, red)))
        mesh.SetAllTriangleProperties(properties)
        meshes.append(mesh)
    assembly = model.AddComponentsObject()
    assembly.AddComponent(meshes[0], wrapper.GetIdentityTransform())
    assembly.AddComponent(meshes[1], wrapper.GetTranslationTransform(60, 0, 0))
    model.AddBuildItem(assembly, wrapper.GetIdentityTransform())
    model.AddBuildItem(meshes[2], wrapper.GetTranslationTransform(0, 60, 0))
    path = tmp_path / "lib3mf.3mf"
    model.QueryWriter("3mf").WriteToFile(str(path))
    return path.read_bytes()


def trimesh_package(tmp_path):
    trimesh = pytest.importorskip("trimesh", reason="trimesh is not installed (pip install trimesh)")
    pytest.importorskip("lxml", reason="trimesh exports 3MF through lxml, which is not installed (pip install lxml)")
    scene = trimesh.Scene()
    for name, make in MESHES.items():
        vertices, triangles = make()
        scene.add_geometry(trimesh.Trimesh(vertices, triangles, process=False), node_name=name)
    return scene.export(file_type="3mf")


def own_package(production, merge):
    def make(tmp_path):
        builder = o3.DocumentBuilder()
        for name, mesh in MESHES.items():
            builder.add_build_item(builder.add_mesh_object(name, o3.Mesh.from_arrays(*mesh())))
        if production:
            builder.enable_production()
            builder.set_production_merge_objects(merge)
        return o3.write_to_buffer(builder.build())
    return make


SOURCES = {
    "prusaslicer": prusa_project,
    "lib3mf": lib3mf_package,
    "trimesh": trimesh_package,
    "own-plain": own_package(False, False),
    "own-production-split": own_package(True, False),
    "own-production-merged": own_package(True, True),
}

ANCHORS = ["index", "geometry"]


def config(anchor):
    result = o3.WatermarkConfig(PAYLOAD, KEY)
    if anchor == "geometry":
        result.anchor = o3.WatermarkAnchor.Geometry
    return result


# ---------------------------------------------------------------------------
# What must hold for every source
# ---------------------------------------------------------------------------

def is_model_part(name):
    return name == "3D/3dmodel.model" or (name.startswith("3D/Objects/") and name.endswith(".model"))


def raw_entry(data, info):
    """Local header and stored data of an entry, as bytes of the archive."""
    name_length, extra_length = struct.unpack_from("<HH", data, info.header_offset + 26)
    start = info.header_offset
    return data[start:start + 30 + name_length + extra_length + info.compress_size]


TRIANGLE = re.compile(rb"<triangle\s[^>]*>")
VALUE = re.compile(rb"""\s(v1|v2|v3|p1|p2|p3)\s*=\s*(["'])([^"']*)\2""")


def split_triangle(tag):
    """The tag with its index and property values blanked, and those values by name."""
    values = {m.group(1).decode(): m.group(3) for m in VALUE.finditer(tag)}
    return VALUE.sub(lambda m: b" " + m.group(1) + b"=" + m.group(2) * 2, tag), values


def assert_only_rotations(before, after):
    source_tags, marked_tags = TRIANGLE.findall(before), TRIANGLE.findall(after)
    assert TRIANGLE.split(before) == TRIANGLE.split(after), "text outside triangle tags changed"
    assert len(source_tags) == len(marked_tags)
    rotated = 0
    for source, marked in zip(source_tags, marked_tags):
        skeleton, values = split_triangle(source)
        marked_skeleton, marked_values = split_triangle(marked)
        assert skeleton == marked_skeleton
        v = [values[k] for k in ("v1", "v2", "v3")]
        w = [marked_values[k] for k in ("v1", "v2", "v3")]
        shift = next(s for s in range(3) if w == v[s:] + v[:s])
        if all(k in values for k in ("p1", "p2", "p3")):
            p = [values[k] for k in ("p1", "p2", "p3")]
            assert [marked_values[k] for k in ("p1", "p2", "p3")] == p[shift:] + p[:shift]
        rotated += shift != 0
    assert rotated > 0


def lib3mf_summary(data, strict):
    _, wrapper = lib3mf_or_skip()
    model = wrapper.CreateModel()
    reader = model.QueryReader("3mf")
    reader.SetStrictModeActive(strict)
    reader.ReadFromBuffer(data)
    meshes = []
    objects = model.GetMeshObjects()
    while objects.MoveNext():
        mesh = objects.GetCurrentMeshObject()
        meshes.append((mesh.GetName(), mesh.GetTriangleCount()))
    return model.GetObjects().Count(), sorted(meshes)


def loads(data, strict):
    try:
        lib3mf_summary(data, strict)
        return True
    except Exception:
        return False


@pytest.mark.parametrize("anchor", ANCHORS)
@pytest.mark.parametrize("source", list(SOURCES))
def test_marked_package_keeps_everything_but_the_rotations(source, anchor, tmp_path):
    cfg = config(anchor)
    data = SOURCES[source](tmp_path)
    with warnings.catch_warnings():
        # A small source writes each bit fewer times than asked; the payload
        # is checked whole below.
        warnings.simplefilter("ignore", o3.WatermarkFitWarning)
        marked = o3.watermark_package(data, cfg)

    found = o3.detect_watermark(marked, KEY)
    assert (found.has_l1_payload, found.payload, found.has_l2_signature) == (True, PAYLOAD, True)
    # On meshes whose smallest index is also the geometry anchor both readings
    # decode, and the index reading, tried first, names the result.
    if anchor == "index":
        assert found.anchor == o3.WatermarkAnchor.Index

    source_zip, marked_zip = zipfile.ZipFile(io.BytesIO(data)), zipfile.ZipFile(io.BytesIO(marked))
    assert [i.filename for i in marked_zip.infolist()] == [i.filename for i in source_zip.infolist()]
    for before, after in zip(source_zip.infolist(), marked_zip.infolist()):
        if is_model_part(before.filename):
            text, marked_text = source_zip.read(before), marked_zip.read(after)
            if TRIANGLE.search(text):
                assert_only_rotations(text, marked_text)
            else:
                assert marked_text == text
        else:
            assert raw_entry(marked, after) == raw_entry(data, before), before.filename

    # Strictly where the source loads strictly, else leniently. lib3mf 2.5 reads
    # no package of PrusaSlicer 2.5 ("Could not create OPC Part"), source or marked.
    if loads(data, False):
        strict = loads(data, True)
        assert lib3mf_summary(marked, strict) == lib3mf_summary(data, strict)
    else:
        assert source == "prusaslicer" and not loads(marked, False)

    if source == "prusaslicer":
        assert prusa_info(tmp_path, marked) == prusa_info(tmp_path, data)


def prusa_info(tmp_path, data):
    """What PrusaSlicer's --info says about the package: sizes, facets, volume."""
    path = tmp_path / "info.3mf"
    path.write_bytes(data)
    info = subprocess.run([PRUSA, "--info", str(path)], capture_output=True, text=True, timeout=300)
    assert info.returncode == 0, info.stderr
    facts = [line for line in info.stdout.splitlines() if " = " in line]
    assert any(line.startswith("number_of_facets") for line in facts), info.stdout
    return facts


def test_watermark_file_writes_through_a_temporary_file(tmp_path):
    source = tmp_path / "in.3mf"
    source.write_bytes(own_package(False, False)(tmp_path))
    target = tmp_path / "out.3mf"
    target.write_bytes(b"previous")
    o3.watermark_file(source, target, config("index"))
    assert o3.detect_watermark(target.read_bytes(), KEY).payload == PAYLOAD

    broken = tmp_path / "broken.3mf"
    broken.write_bytes(source.read_bytes()[:-30])
    with pytest.raises(o3.InputError, match="Cannot watermark package"):
        o3.watermark_file(broken, target, config("index"))
    assert o3.detect_watermark(target.read_bytes(), KEY).payload == PAYLOAD
    assert sorted(p.name for p in tmp_path.iterdir()) == ["broken.3mf", "in.3mf", "out.3mf"]


def test_watermark_file_reports_progress_and_stops_on_what_it_raises(tmp_path):
    source = tmp_path / "in.3mf"
    source.write_bytes(own_package(False, False)(tmp_path))
    size = source.stat().st_size
    seen = []
    o3.watermark_file(source, tmp_path / "out.3mf", config("index"),
                      progress=lambda done, total: seen.append((done, total)))
    assert seen and seen == sorted(seen) and seen[-1] == (size, size)

    def interrupt(done, total):
        raise KeyboardInterrupt

    for target in (tmp_path / "out.3mf", tmp_path / "new" / "out.3mf"):
        with pytest.raises(KeyboardInterrupt):
            o3.watermark_file(source, target, config("index"), progress=interrupt)
    assert o3.detect_watermark((tmp_path / "out.3mf").read_bytes(), KEY).payload == PAYLOAD
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.3mf", "out.3mf"]


def test_watermark_package_refuses_what_it_cannot_mark():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("3D/3dmodel.model", "<model><resources>")
    with pytest.raises(o3.InputError, match="is not closed"):
        o3.watermark_package(buffer.getvalue(), config("index"))


@pytest.mark.parametrize("kind, message", [("directory", "is a directory"), ("fifo", "is not a regular file")])
@pytest.mark.parametrize("side", ["src", "dst"])
def test_watermark_file_refuses_what_is_not_a_regular_file_at_once(tmp_path, kind, message, side):
    odd = tmp_path / "odd"
    if kind == "directory":
        odd.mkdir()
    else:
        os.mkfifo(odd)  # opening it must not wait for a writer
    source, target = tmp_path / "in.3mf", tmp_path / "out.3mf"
    source.write_bytes(own_package(False, False)(tmp_path))
    if side == "src":
        source = odd
    else:
        target = odd
    with pytest.raises(o3.IOError, match=f"{odd}: {message}"):
        o3.watermark_file(str(source), str(target), config("index"))
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted({"in.3mf", "odd"})


# ---------------------------------------------------------------------------
# Damaged directories: refused by marking, read by one rule in detection
# ---------------------------------------------------------------------------

def marked_grid(cells, payload):
    builder = o3.DocumentBuilder()
    builder.add_build_item(builder.add_mesh_object("grid", o3.Mesh.from_arrays(*grid_arrays(cells))))
    options = o3.WriteOptions()
    options.watermark = o3.WatermarkConfig(payload, KEY)
    return o3.write_to_buffer(builder.build(), options)


def with_second_model(first, second, second_name):
    """`first` with the model part of `second` added under `second_name`."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(first)) as source, zipfile.ZipFile(buffer, "w") as archive:
        for info in source.infolist():
            archive.writestr(info, source.read(info))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # zipfile warns of the duplicate name
            archive.writestr(second_name, zipfile.ZipFile(io.BytesIO(second)).read("3D/3dmodel.model"),
                             zipfile.ZIP_DEFLATED)
    return buffer.getvalue()


def with_declared_count(data, change):
    """The end record's two entry counts moved by `change`."""
    end = data.rindex(b"PK\x05\x06")
    count = struct.unpack_from("<H", data, end + 10)[0] + change
    return data[:end + 8] + struct.pack("<HH", count, count) + data[end + 12:]


@pytest.mark.parametrize("second_name", ["3D/3dmodel.model", "3D/3DModel.model"])
def test_a_repeated_model_part_is_refused_and_detected_as_lib3mf_reads_it(second_name):
    first, second = marked_grid(30, b"first"), marked_grid(20, b"second")
    data = with_second_model(first, second, second_name)
    with pytest.raises(o3.InputError, match="two entries name the part \"3D/3dmodel.model\""):
        o3.watermark_package(data, config("index"))
    assert o3.detect_watermark(data, KEY).payload == b"first"
    if second_name == "3D/3dmodel.model":
        # lib3mf reads the first of the name, as detection does; zipfile the last.
        assert lib3mf_summary(data, False)[1] == lib3mf_summary(first, False)[1]
        assert zipfile.ZipFile(io.BytesIO(data)).read("3D/3dmodel.model") == \
            zipfile.ZipFile(io.BytesIO(second)).read("3D/3dmodel.model")


@pytest.mark.parametrize("change", [-1, +1])
def test_an_entry_count_that_is_not_the_directorys_is_refused(change):
    data = marked_grid(30, b"count")
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        names = archive.namelist()
    buffer = io.BytesIO(data)
    with zipfile.ZipFile(buffer, "a") as archive:
        archive.writestr("Metadata/thumb.bin", b"thumbnail")
    damaged = with_declared_count(buffer.getvalue(), change)
    with pytest.raises(o3.InputError, match=r"the entry count its end records declare \(\d+\) is not the number"):
        o3.watermark_package(damaged, config("index"))
    # Detection reads the records the directory holds, as zipfile does.
    assert zipfile.ZipFile(io.BytesIO(damaged)).namelist() == names + ["Metadata/thumb.bin"]
    assert o3.detect_watermark(damaged, KEY).payload == b"count"
