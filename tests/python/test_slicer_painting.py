"""Painting PrusaSlicer prints stays where it was through marking: sliced with two extruders, layer by layer."""

import collections
import io
import re
import zipfile

import numpy as np

import ovelund_3mf as o3
from conftest import prusa_gcode

KEY = b"k"
PAINTING = re.compile(r'slic3rpe:mmu_segmentation="([0-9A-F]*)"')
TRIANGLE = re.compile(r'<triangle v1="(\d+)" v2="(\d+)" v3="(\d+)"')


def value(codes):
    """A painting value from its node codes in the order PrusaSlicer reads them (from the value's end)."""
    return "".join("0123456789ABCDEF"[c] for c in reversed(codes))


# Split triangles painted with extruders 1 (state 1) and 2 (state 2): one side
# split (special side 1), two sides split (special side 2), all three split,
# and all three split with the middle child split again on one side.
SIDE_PAINTING = [value([5, 8, 4]), value([0xA, 8, 4, 8]), value([3, 4, 8, 4, 4]), value([3, 5, 8, 4, 4, 8, 4])]


def cube(n=6, size=20.0):
    """A closed cube, each face an n x n grid of squares cut in two, facing out:
    vertices, triangles, and whether each triangle lies on a side face."""
    index, vertices, triangles, sides = {}, [], [], []

    def vertex(point):
        key = tuple(round(c, 6) for c in point)
        if key not in index:
            index[key] = len(vertices)
            vertices.append(key)
        return index[key]

    faces = [((0, 0, 0), (0, 1, 0), (1, 0, 0), False), ((0, 0, 1), (1, 0, 0), (0, 1, 0), False),
             ((0, 0, 0), (1, 0, 0), (0, 0, 1), True), ((0, 1, 0), (0, 0, 1), (1, 0, 0), True),
             ((0, 0, 0), (0, 0, 1), (0, 1, 0), True), ((1, 0, 0), (0, 1, 0), (0, 0, 1), True)]
    for origin, u, v, side in faces:
        def point(a, b):
            return [size * (origin[k] + (u[k] * a + v[k] * b) / n) for k in range(3)]
        for i in range(n):
            for j in range(n):
                a, b = vertex(point(i, j)), vertex(point(i + 1, j))
                c, d = vertex(point(i + 1, j + 1)), vertex(point(i, j + 1))
                triangles += [(a, b, c), (a, c, d)]
                sides += [side, side]
    return vertices, triangles, sides


def prusa_project(vertices, triangles, painting):
    """A PrusaSlicer project of one object printed with extruder 1, triangle i painted with painting[i]."""
    model = ['<?xml version="1.0" encoding="UTF-8"?>\n<model unit="millimeter" xml:lang="en-US" '
             'xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02" '
             'xmlns:slic3rpe="http://schemas.slic3r.org/3mf/2017/06">\n'
             ' <metadata name="slic3rpe:Version3mf">1</metadata>\n'
             ' <metadata name="slic3rpe:MmPaintingVersion">1</metadata>\n'
             ' <resources>\n  <object id="1" type="model">\n   <mesh>\n    <vertices>\n']
    model += ['     <vertex x="%g" y="%g" z="%g"/>\n' % v for v in vertices]
    model.append("    </vertices>\n    <triangles>\n")
    for (a, b, c), paint in zip(triangles, painting):
        attribute = f' slic3rpe:mmu_segmentation="{paint}"' if paint else ""
        model.append(f'     <triangle v1="{a}" v2="{b}" v3="{c}"{attribute}/>\n')
    model.append("    </triangles>\n   </mesh>\n  </object>\n </resources>\n"
                 ' <build>\n  <item objectid="1" transform="1 0 0 0 1 0 0 0 1 100 100 0"/>\n </build>\n</model>\n')
    config = ('<?xml version="1.0" encoding="UTF-8"?>\n<config>\n <object id="1" instances_count="1">\n'
              '  <metadata type="object" key="name" value="cube"/>\n'
              '  <metadata type="object" key="extruder" value="1"/>\n'
              f'  <volume firstid="0" lastid="{len(triangles) - 1}">\n'
              '   <metadata type="volume" key="name" value="cube"/>\n'
              '   <metadata type="volume" key="volume_type" value="ModelPart"/>\n'
              "  </volume>\n </object>\n</config>\n")
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?>\n'
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/>'
                   '<Default Extension="config" ContentType="application/xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<?xml version="1.0" encoding="UTF-8"?>\n'
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Target="/3D/3dmodel.model" Id="rel-1" '
                   'Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/></Relationships>')
        z.writestr("3D/3dmodel.model", "".join(model))
        z.writestr("Metadata/Slic3r_PE_model.config", config)
    return buffer.getvalue()


def painted_cube():
    vertices, triangles, sides = cube()
    painting = [SIDE_PAINTING[i % len(SIDE_PAINTING)] if side else "" for i, side in enumerate(sides)]
    return prusa_project(vertices, triangles, painting)


def model_text(data):
    return zipfile.ZipFile(io.BytesIO(data)).read("3D/3dmodel.model").decode()


def with_model_text(data, text):
    """The package `data` with its model part replaced by `text`."""
    source = zipfile.ZipFile(io.BytesIO(data))
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name in source.namelist():
            z.writestr(name, text if name == "3D/3dmodel.model" else source.read(name))
    return buffer.getvalue()


def extrusion(gcode):
    """Filament extruded while moving, per (layer height, extruder), from PrusaSlicer's G-code."""
    z, tool, relative, last = 0.0, 0, False, 0.0
    totals = collections.defaultdict(float)
    for line in gcode.splitlines():
        if line.startswith(";Z:"):
            z = round(float(line[3:]), 3)
            continue
        code = line.split(";", 1)[0].strip()
        if re.fullmatch(r"T[0-9]+", code):
            tool = int(code[1:])
        elif code in ("M82", "M83"):
            relative = code == "M83"
        elif (e := re.search(r"\bE(-?[0-9.]+)", code)) is not None:
            amount = float(e.group(1))
            if code.startswith("G92"):
                last = amount
                continue
            delta = amount if relative else amount - last
            last = last if relative else amount
            if delta > 0 and re.search(r"\b[XY]-?[0-9.]", code):
                totals[(z, tool)] += delta
    return dict(totals)


def largest_difference(a, b):
    return max(abs(a.get(key, 0.0) - b.get(key, 0.0)) for key in set(a) | set(b))


# Layer by layer the same filament per extruder, to within the slicer's own
# rounding (marked and unmarked differ by a few micrometres of filament).
TOLERANCE = 0.05


def test_marked_painting_prints_the_same_layers_and_a_naive_turn_would_not(tmp_path):
    source = painted_cube()
    before = extrusion(prusa_gcode(tmp_path, source, "source"))
    assert {tool for _, tool in before} == {0, 1} and sum(before.values()) > 1000
    for anchor in (o3.WatermarkAnchor.Index, o3.WatermarkAnchor.Geometry):
        config = o3.WatermarkConfig(payload=b"p", key=KEY, anchor=anchor)
        marked = o3.watermark_package(source, config)
        assert o3.detect_watermark(marked, KEY).payload == b"p"
        text = model_text(marked)
        re_expressed = sum(a != b for a, b in zip(PAINTING.findall(text), PAINTING.findall(model_text(source))))
        assert re_expressed > 50  # the split triangles that were turned
        after = extrusion(prusa_gcode(tmp_path, marked, f"marked_{anchor.name}"))
        assert set(after) == set(before)
        assert largest_difference(after, before) < TOLERANCE, anchor

        # The same corner turns with the painting left as it was moves it.
        original = iter(PAINTING.findall(model_text(source)))
        naive = PAINTING.sub(lambda _: f'slic3rpe:mmu_segmentation="{next(original)}"', text)
        turned = extrusion(prusa_gcode(tmp_path, with_model_text(marked, naive), f"naive_{anchor.name}"))
        assert largest_difference(turned, before) > 20 * TOLERANCE, anchor


def test_written_painting_prints_the_same_layers_with_a_watermark(tmp_path):
    vertices, triangles, _ = cube()
    vertices, triangles = np.array(vertices, np.float32), np.array(triangles, np.uint32)
    above = vertices[triangles][:, :, 2].min(axis=1) >= 10
    colours = np.where(above[:, None], (255, 0, 0, 255), (0, 0, 255, 255)).astype(np.uint8)
    plain, marked = io.BytesIO(), io.BytesIO()
    keywords = dict(face_colors=colours, slicer_colors=o3.SlicerColors.PrusaSlicer)
    o3.write(plain, (vertices, triangles), **keywords)
    o3.write(marked, (vertices, triangles), watermark=o3.WatermarkConfig(payload=b"p", key=KEY), **keywords)
    assert o3.detect_watermark(marked.getvalue(), KEY).payload == b"p"
    assert TRIANGLE.findall(model_text(marked.getvalue())) != TRIANGLE.findall(model_text(plain.getvalue()))
    before = extrusion(prusa_gcode(tmp_path, plain.getvalue(), "plain"))
    after = extrusion(prusa_gcode(tmp_path, marked.getvalue(), "marked"))
    assert {tool for _, tool in before} == {0, 1}
    assert set(after) == set(before)
    assert largest_difference(after, before) < TOLERANCE
