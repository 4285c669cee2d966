"""Colour PrusaSlicer prints: an extruder per colour, per object or painted per triangle, checked by slicing."""

import collections
import io
import re
import zipfile

import numpy as np
import pytest

import ovelund_3mf as o3
from conftest import lib3mf_or_skip, prusa_gcode

BLUE, RED = (0, 0, 255, 255), (255, 0, 0, 255)


def column(x=0.0):
    """A 20 mm box with a ring of vertices at z = 10: its triangles lie wholly below or above it."""
    vertices = np.array([[x + dx, dy, z] for z in (0, 10, 20) for dx, dy in ((0, 0), (20, 0), (20, 20), (0, 20))],
                        dtype=np.float32)
    triangles = []
    for level in (0, 4):
        for k in range(4):
            a, b = level + k, level + (k + 1) % 4
            triangles += [[a, b, b + 4], [a, b + 4, a + 4]]
    triangles += [[0, 2, 1], [0, 3, 2], [8, 9, 10], [8, 10, 11]]
    return vertices, np.array(triangles, dtype=np.uint32)


def halves(vertices, triangles):
    """Blue below z = 10, red above, one colour per face."""
    above = vertices[triangles][:, :, 2].min(axis=1) >= 10
    return np.where(above[:, None], RED, BLUE).astype(np.uint8)


def prusa_written(target, meshes, **keywords):
    o3.write(target, meshes, slicer_colors=o3.SlicerColors.PrusaSlicer, **keywords)


def slice_layers(tmp_path, data):
    """The extruders PrusaSlicer changes to, as (z, tool) in G-code order, slicing with two extruders."""
    z, changes = 0.0, []
    for line in prusa_gcode(tmp_path, data, "coloured").splitlines():
        if line.startswith(";Z:"):
            z = float(line[3:])
        elif re.fullmatch(r"T[0-9]+", line):
            changes.append((z, int(line[1:])))
    return changes


def test_objects_of_one_colour_each_print_with_their_own_extruder(tmp_path):
    buffer = io.BytesIO()
    blue_vertices, triangles = column()
    red_vertices, _ = column(40.0)
    builder = o3.DocumentBuilder()
    group = builder.add_color_group([o3.Color(*BLUE), o3.Color(*RED)])
    builder.add_build_item(builder.add_mesh_object("blue", o3.Mesh.from_arrays(blue_vertices, triangles), group, 0))
    builder.add_build_item(builder.add_mesh_object("red", o3.Mesh.from_arrays(red_vertices, triangles), group, 1))
    options = o3.WriteOptions()
    options.slicer_colors = o3.SlicerColors.PrusaSlicer
    o3.write_to_stream(buffer, builder.build(), options)
    config = zipfile.ZipFile(buffer).read("Metadata/Slic3r_PE_model.config").decode()
    assert re.findall(r'key="extruder" value="(\d)"', config) == ["1", "2"]
    tools = collections.Counter(tool for _, tool in slice_layers(tmp_path, buffer.getvalue()))
    assert set(tools) == {0, 1} and tools[1] > 10  # both extrude, layer after layer


def painted_column():
    vertices, triangles = column()
    buffer = io.BytesIO()
    prusa_written(buffer, (vertices, triangles), name="column", face_colors=halves(vertices, triangles))
    return buffer.getvalue()


def test_a_painted_object_prints_its_top_half_with_the_second_extruder(tmp_path):
    data = painted_column()
    text = zipfile.ZipFile(io.BytesIO(data)).read("3D/3dmodel.model").decode()
    assert '<metadata name="slic3rpe:Version3mf">1</metadata>' in text
    assert text.count('slic3rpe:mmu_segmentation="8"') == 10  # the red triangles: 8 walls, 2 top
    changes = slice_layers(tmp_path, data)
    second = [z for z, tool in changes if tool == 1]
    assert second and min(second) > 10  # the second extruder only above the colour boundary


@pytest.mark.parametrize("anchor", [o3.WatermarkAnchor.Index, o3.WatermarkAnchor.Geometry])
def test_painting_survives_marking(tmp_path, anchor):
    data = painted_column()
    config = o3.WatermarkConfig(payload=b"p", key=b"k", anchor=anchor, repetition=1)
    # The column has too few triangles for a payload: mark a larger painted mesh too.
    with pytest.warns(o3.WatermarkFitWarning, match="no payload could be embedded"):
        marked = o3.watermark_package(data, config)
    assert slice_layers(tmp_path, marked) == slice_layers(tmp_path, data)
    grid_vertices = np.array([[x, y, (x * 7 + y * 3) % 5 * 0.1] for y in range(30) for x in range(30)], np.float32)
    quads = [(y * 30 + x, y * 30 + x + 1, (y + 1) * 30 + x + 1, (y + 1) * 30 + x) for y in range(29) for x in range(29)]
    grid_triangles = np.array([t for a, b, c, d in quads for t in ((a, b, c), (a, c, d))], np.uint32)
    colours = np.where((np.arange(len(grid_triangles)) % 3 == 0)[:, None], RED, BLUE).astype(np.uint8)
    buffer = io.BytesIO()
    prusa_written(buffer, (grid_vertices, grid_triangles), face_colors=colours)
    remarked = o3.watermark_package(buffer.getvalue(), config)
    assert o3.detect_watermark(remarked, b"k").payload == b"p"
    text = zipfile.ZipFile(io.BytesIO(remarked)).read("3D/3dmodel.model").decode()
    # The first triangle's colour is the object's extruder; the others are painted with the second.
    assert text.count('slic3rpe:mmu_segmentation="8"') == int((np.arange(len(grid_triangles)) % 3 != 0).sum())


def test_lib3mf_reads_the_project_without_complaint():
    _, wrapper = lib3mf_or_skip()
    model = wrapper.CreateModel()
    reader = model.QueryReader("3mf")
    reader.SetStrictModeActive(True)
    reader.ReadFromBuffer(painted_column())
    assert reader.GetWarningCount() == 0


def test_without_colour_the_option_changes_nothing():
    vertices, triangles = column()
    plain, asked = io.BytesIO(), io.BytesIO()
    o3.write(plain, (vertices, triangles))
    prusa_written(asked, (vertices, triangles))
    assert plain.getvalue() == asked.getvalue()
