"""Which changes of a written mesh each watermark anchor survives.

A payload is written with the index anchor and with the geometry anchor into
a grid, a torus and a CAD-like part (a cylinder with fan-triangulated disks as
caps, full of isosceles triangles). The mesh is then changed the way a leaker's
tools change it (NumPy stand-ins for re-indexing, moving, mirroring, scaling
and rounding; trimesh, lib3mf and PrusaSlicer for real) and detected again.
Each case states which anchors must survive it: the index anchor only changes
that keep the vertex indices, the geometry anchor also everything that keeps
the triangles in their order and their corners in their cyclic order.
"""

import io
import os
import re
import shutil
import subprocess
import zipfile

import numpy as np
import pytest

import _ovelund_3mf as o3
from conftest import (SPLIT_AC, cli_tool, fan_capped_cylinder_arrays, lib3mf_or_skip, scan_sphere_arrays,
                      torus_arrays)

KEY = b"leak trace key"
PAYLOAD = b"lot 7"
INDEX, GEOMETRY = o3.WatermarkAnchor.Index, o3.WatermarkAnchor.Geometry


# ---------------------------------------------------------------------------
# Meshes (float64 vertices, uint32 triangles)
# ---------------------------------------------------------------------------

def grid():
    """A 40 x 40 height field over 0.5 mm cells, each cell's two right triangles in turn."""
    n = 40
    xs, ys = np.meshgrid(np.arange(n) * 0.5, np.arange(n) * 0.5)
    zs = 0.8 * np.sin(xs / 3.0) * np.cos(ys / 4.0)
    vertices = np.stack([xs.ravel(), ys.ravel(), zs.ravel()], axis=1)
    idx = np.arange(n * n).reshape(n, n)
    a, b, c, d = idx[:-1, :-1].ravel(), idx[:-1, 1:].ravel(), idx[1:, :-1].ravel(), idx[1:, 1:].ravel()
    return vertices, np.stack([np.stack([a, b, c], 1), np.stack([b, d, c], 1)], 1).reshape(-1, 3)


def torus():
    """A closed curved surface."""
    return torus_arrays(rings=48, sides=24, major=20.0, minor=6.0, split=SPLIT_AC)


def cad_part():
    """A cylinder as CAD exporters write one: a band of long wall triangles and
    caps that are fans around their centres."""
    return fan_capped_cylinder_arrays(segments=128, radius=12.5, height=30.0, levels=2,
                                      split=SPLIT_AC)


def scan():
    """A scan-like sphere whose most regular triangles come first: the
    geometry anchor spreads its frame over the whole mesh."""
    return scan_sphere_arrays()


MESHES = {"grid": grid, "torus": torus, "cad_part": cad_part, "scan": scan}


# ---------------------------------------------------------------------------
# Writing and reading back
# ---------------------------------------------------------------------------

def write_package(arrays, anchor):
    vertices, triangles = arrays
    mesh = o3.Mesh.from_arrays(vertices.astype(np.float32), triangles.astype(np.uint32))
    builder = o3.DocumentBuilder()
    builder.add_build_item(builder.add_mesh_object("part", mesh))
    opts = o3.WriteOptions()
    opts.watermark = o3.WatermarkConfig(PAYLOAD, KEY, 3, anchor)
    return o3.write_to_buffer(builder.build(), opts)


def package_arrays(package):
    """Vertices and triangles of the first mesh of a 3MF package, in written order."""
    with zipfile.ZipFile(io.BytesIO(package)) as z:
        model = next(n for n in z.namelist() if n.endswith(".model") and "3dmodel" in n.lower())
        xml = z.read(model).decode()
    number = r"\"([^\"]+)\""
    vertices = re.findall(r"<vertex x=%s y=%s z=%s" % (number, number, number), xml)
    triangles = re.findall(r"<triangle v1=%s v2=%s v3=%s" % (number, number, number), xml)
    return np.array(vertices, dtype=np.float64), np.array(triangles, dtype=np.int64)


def detect_in_arrays(vertices, triangles):
    mesh = o3.Mesh.from_arrays(np.ascontiguousarray(vertices, dtype=np.float32),
                               np.ascontiguousarray(triangles, dtype=np.uint32))
    return o3.detect_watermark_in_mesh(mesh, KEY)


def found(result):
    """Whether the payload was found, through either reading.

    Which reading found it is only checked on the packages as written: on a
    regular mesh the two anchor corners can stand in a fixed relation in every
    triangle, so that after a change the other reading may be the one that
    decodes (a torus mirrored with its winding turned is decoded by the index
    reading, and an index-anchored torus so changed by the geometry reading).
    """
    return result.has_l1_payload and result.payload == PAYLOAD


@pytest.fixture(scope="module", params=sorted(MESHES))
def written(request):
    """Per anchor: the package and its mesh as written (triangles rotated)."""
    arrays = MESHES[request.param]()
    packages = {anchor: write_package(arrays, anchor) for anchor in (INDEX, GEOMETRY)}
    return request.param, {a: (p, package_arrays(p)) for a, p in packages.items()}


def test_meshes_carry_the_payload_as_written(written):
    _, packages = written
    for anchor, (package, arrays) in packages.items():
        for result in (o3.detect_watermark(package, KEY), detect_in_arrays(*arrays)):
            assert found(result) and result.anchor is anchor, (anchor, result)
            assert not result.payload_truncated


# ---------------------------------------------------------------------------
# The same changes done with NumPy
# ---------------------------------------------------------------------------

def rotation(axis, degrees):
    axis = np.asarray(axis, dtype=np.float64) / np.linalg.norm(axis)
    theta = np.radians(degrees)
    cross = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + np.sin(theta) * cross + (1 - np.cos(theta)) * cross @ cross


def permute_vertices(v, t):
    order = np.random.default_rng(1).permutation(len(v))
    new_of_old = np.empty_like(order)
    new_of_old[order] = np.arange(len(v))
    return v[order], new_of_old[t]


def triangle_soup(v, t):
    return v[t].reshape(-1, 3), np.arange(3 * len(t)).reshape(-1, 3)


def weld(v, t):
    """Triangle soup merged back into unique vertices, numbered in sorted order."""
    soup, corners = triangle_soup(v, t)
    unique, new_index = np.unique(soup, axis=0, return_inverse=True)
    return unique, new_index.reshape(-1)[corners]


def moved(v, t):
    return v + np.array([123.4, -56.7, 8.9]), t


def rotated(v, t):
    return v @ rotation([1.0, 2.0, 3.0], 37.0).T, t


def mirrored_with_winding_flip(v, t):
    return v * np.array([-1.0, 1.0, 1.0]), t[:, [0, 2, 1]]


def mirrored_keeping_the_winding(v, t):
    return v * np.array([1.0, -1.0, 1.0]), t


def scaled(factor):
    return lambda v, t: (v * factor, t)


def six_significant_digits(v, t):
    return np.array([float("%.6g" % x) for x in v.ravel()]).reshape(v.shape), t


def to_a_tenth_micron(v, t):
    return np.round(v, 4), t


def rotated_in_float32(v, t):
    r, _ = rotated(v, t)
    return r.astype(np.float32).astype(np.float64), t


# name, change, anchors expected to survive it
NUMPY_CASES = [
    ("vertices permuted", permute_vertices, {GEOMETRY}),
    ("duplicates welded", weld, {GEOMETRY}),
    ("triangle soup", triangle_soup, {GEOMETRY}),
    ("moved", moved, {INDEX, GEOMETRY}),
    ("rotated about a skew axis", rotated, {INDEX, GEOMETRY}),
    # A winding flip reorders every triangle alike, which both anchors read through.
    ("mirrored, winding flipped", mirrored_with_winding_flip, {INDEX, GEOMETRY}),
    ("mirrored, winding kept", mirrored_keeping_the_winding, {INDEX, GEOMETRY}),
    ("scaled by 0.001", scaled(0.001), {INDEX, GEOMETRY}),
    ("scaled by 1000", scaled(1000.0), {INDEX, GEOMETRY}),
    ("6 significant digits", six_significant_digits, {INDEX, GEOMETRY}),
    ("rounded to 0.0001 mm", to_a_tenth_micron, {INDEX, GEOMETRY}),
    ("rotated, then float32", rotated_in_float32, {INDEX, GEOMETRY}),
]


# Where the index anchor survives a change it is not made for, by the build of
# the mesh: the cylinder's vertices are numbered in the order its triangles
# first use them, so welding an STL export numbers them as before.
INDEX_BY_COINCIDENCE = {("cad_part", "stl")}


def expected(mesh_name, change, survivors):
    if (mesh_name, change) in INDEX_BY_COINCIDENCE:
        return survivors | {INDEX}
    return survivors


@pytest.mark.parametrize("name, change, survivors", NUMPY_CASES, ids=[c[0] for c in NUMPY_CASES])
def test_numpy_changes(written, name, change, survivors):
    mesh_name, packages = written
    survived = {anchor for anchor, (_, arrays) in packages.items()
                if found(detect_in_arrays(*change(*arrays)))}
    assert survived == expected(mesh_name, name, survivors), f"{mesh_name}, {name}"


# ---------------------------------------------------------------------------
# Real tools
# ---------------------------------------------------------------------------

def cli_found(path):
    """Whether `ovelund-3mf detect` finds the payload in the file."""
    tool = cli_tool()
    if tool is None:
        pytest.skip("the ovelund-3mf tool is neither built beside the module nor on PATH")
    key = path + ".key"
    with open(key, "wb") as f:
        f.write(KEY)
    result = subprocess.run([tool, "detect", path, "--key-file", key],
                            capture_output=True, text=True)
    assert result.returncode in (0, 1), result.stderr
    lines = dict(line.split(": ", 1) for line in result.stdout.splitlines())
    if result.returncode == 1:
        return False
    assert lines["anchor"] in ("index", "geometry")
    return lines.get("payload text") == PAYLOAD.decode()


# STL has no vertex list: only the geometry anchor survives it. trimesh keeps
# the vertex list of OBJ and PLY as it was (nothing to merge in these meshes),
# so both survive those.
TRIMESH_SURVIVORS = {"stl": {GEOMETRY}, "obj": {INDEX, GEOMETRY}, "ply": {INDEX, GEOMETRY}}


@pytest.mark.parametrize("extension", sorted(TRIMESH_SURVIVORS))
def test_trimesh_export_and_reload(written, tmp_path, extension):
    trimesh = pytest.importorskip("trimesh", reason="trimesh is not installed (pip install trimesh)")
    mesh_name, packages = written
    for anchor, (_, (vertices, triangles)) in packages.items():
        # Default processing: trimesh merges vertices on load.
        loaded = trimesh.Trimesh(vertices=vertices, faces=triangles)
        path = str(tmp_path / f"{anchor.name}.{extension}")
        loaded.export(path)
        again = trimesh.load(path, force="mesh")
        assert len(again.faces) == len(triangles), f"{mesh_name}: trimesh dropped triangles"
        survives = anchor in expected(mesh_name, extension, TRIMESH_SURVIVORS[extension])
        where = f"{mesh_name}, {anchor.name}, {extension}"
        assert found(detect_in_arrays(again.vertices, again.faces)) == survives, where + ": arrays"
        assert cli_found(path) == survives, where + ": tool"


@pytest.mark.parametrize("writer, survivors", [("3mf", {INDEX, GEOMETRY}), ("stl", {GEOMETRY})])
def test_lib3mf_read_and_write_again(written, tmp_path, writer, survivors):
    _, wrapper = lib3mf_or_skip()
    mesh_name, packages = written
    for anchor, (package, _) in packages.items():
        model = wrapper.CreateModel()
        model.QueryReader("3mf").ReadFromBuffer(package)
        path = str(tmp_path / f"{anchor.name}.{writer}")
        model.QueryWriter(writer).WriteToFile(path)
        survives = anchor in expected(mesh_name, writer, survivors)
        assert cli_found(path) == survives, f"{mesh_name}, {anchor.name}, lib3mf {writer}"
        if writer == "3mf":
            with open(path, "rb") as f:
                assert found(o3.detect_watermark(f.read(), KEY))


PRUSA_SLICER = shutil.which("prusa-slicer")


@pytest.mark.skipif(PRUSA_SLICER is None,
                    reason="PrusaSlicer is not installed (Debian package prusa-slicer); "
                           "its export cases are skipped")
@pytest.mark.parametrize("export, survivors", [
    ("--export-3mf", {INDEX, GEOMETRY}),
    ("--export-stl", {GEOMETRY}),
])
def test_prusa_slicer_export(written, tmp_path, export, survivors):
    mesh_name, packages = written
    for anchor, (package, _) in packages.items():
        source = tmp_path / f"{anchor.name}.3mf"
        source.write_bytes(package)
        target = str(tmp_path / f"{anchor.name}-out.{export[-3:]}")
        result = subprocess.run([PRUSA_SLICER, export, "-o", target, str(source)],
                                capture_output=True, text=True, timeout=300)
        assert result.returncode == 0, result.stderr[-2000:]
        survives = anchor in expected(mesh_name, export[-3:], survivors)
        assert cli_found(target) == survives, f"{mesh_name}, {anchor.name}, {export}"
