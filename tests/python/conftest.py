"""Shared fixtures of the Python tests: small meshes, arrays and built documents, the lib3mf loader and PrusaSlicer."""

import os
import shutil
import struct
import subprocess

import numpy as np
import pytest

import _ovelund_3mf as o3

TETRA_VERTICES = np.array(
    [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], dtype=np.float32
)
TETRA_TRIANGLES = np.array(
    [[0, 2, 1], [0, 1, 3], [1, 2, 3], [0, 3, 2]], dtype=np.uint32
)


def grid_arrays(n):
    """A flat n x n vertex grid and its 2 (n-1)^2 triangles as float32/uint32 arrays."""
    xs, ys = np.meshgrid(np.arange(n, dtype=np.float32), np.arange(n, dtype=np.float32))
    vertices = np.stack([xs.ravel(), ys.ravel(), np.zeros(n * n, np.float32)], axis=1)
    idx = np.arange(n * n, dtype=np.uint32).reshape(n, n)
    a, b = idx[:-1, :-1].ravel(), idx[:-1, 1:].ravel()
    c, d = idx[1:, :-1].ravel(), idx[1:, 1:].ravel()
    triangles = np.concatenate([np.stack([a, b, c], 1), np.stack([b, d, c], 1)])
    return np.ascontiguousarray(vertices), np.ascontiguousarray(triangles)


# The two triangles of a quad, as positions in its corner list (a, b, c, d):
# a, b its neighbour along the first direction, c along both, d along the
# second. This split runs along a-c, both triangles starting at a.
SPLIT_AC = ((0, 1, 2), (0, 2, 3))


def split_quads(corners, split):
    """Triangles of the quads with the corner index arrays `corners`: all first, then all second ones."""
    return np.concatenate([np.stack([corners[k] for k in triple], -1).reshape(-1, 3)
                           for triple in split])


def torus_arrays(rings, sides, major, minor, split):
    """A closed curved surface: float64 vertices ring by ring, int64 triangles.

    The quad at ring i, side j has the corners (i, j), (i + 1, j), (i + 1, j + 1)
    and (i, j + 1), split into triangles by `split`.
    """
    u = np.arange(rings) * 2 * np.pi / rings
    v = np.arange(sides) * 2 * np.pi / sides
    uu, vv = np.meshgrid(u, v, indexing="ij")
    r = major + minor * np.cos(vv)
    vertices = np.stack([r * np.cos(uu), r * np.sin(uu), minor * np.sin(vv)], -1).reshape(-1, 3)
    i, j = np.meshgrid(np.arange(rings), np.arange(sides), indexing="ij")
    corners = (i * sides + j, ((i + 1) % rings) * sides + j,
               ((i + 1) % rings) * sides + (j + 1) % sides, i * sides + (j + 1) % sides)
    return vertices, split_quads(corners, split)


def scan_sphere_arrays():
    """A scan-like sphere: a subdivided icosahedron, its vertices moved along
    their radius by up to 4 %, its most regular triangles stored first: the
    geometry anchor spreads its frame over the whole mesh."""
    t = (1 + 5 ** 0.5) / 2
    points = [[-1, t, 0], [1, t, 0], [-1, -t, 0], [1, -t, 0], [0, -1, t], [0, 1, t],
              [0, -1, -t], [0, 1, -t], [t, 0, -1], [t, 0, 1], [-t, 0, -1], [-t, 0, 1]]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4),
             (11, 10, 2), (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8),
             (3, 8, 9), (4, 9, 5), (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    for _ in range(4):
        middles, finer = {}, []

        def middle(a, b):
            key = (min(a, b), max(a, b))
            if key not in middles:
                middles[key] = len(points)
                points.append([(p + q) / 2 for p, q in zip(points[a], points[b])])
            return middles[key]

        for a, b, c in faces:
            ab, bc, ca = middle(a, b), middle(b, c), middle(c, a)
            finer += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        faces = finer
    vertices = np.array(points, dtype=np.float64)
    radii = 20 * (1 + 0.04 * np.random.default_rng(5).uniform(-1, 1, len(vertices)))
    vertices *= (radii / np.linalg.norm(vertices, axis=1))[:, None]
    triangles = np.array(faces, dtype=np.int64)
    # The 300 most nearly equilateral triangles first, as a smooth region
    # stored first would be: no frame fits in a row there.
    edges = np.linalg.norm(vertices[triangles] - vertices[np.roll(triangles, 1, axis=1)], axis=2)
    order = np.argsort(edges.max(axis=1) / edges.min(axis=1), kind="stable")
    return vertices, np.concatenate([triangles[order[:300]], np.delete(triangles, order[:300], axis=0)])


def fan_capped_cylinder_arrays(segments, radius, height, levels, split):
    """A cylinder as CAD exporters write one: a band of long wall triangles and
    caps that are fans around their centres (isosceles triangles).

    Float64 vertices: `levels` rings of `segments` from the bottom up, then the
    bottom and top centres. Int64 triangles: the walls level by level, each
    quad (k, k + 1 on a ring, k + 1, k on the one above) split by `split`, then
    the bottom fan and the top fan.
    """
    angles = np.arange(segments) * 2 * np.pi / segments
    ring = np.stack([radius * np.cos(angles), radius * np.sin(angles)], 1)
    heights = np.linspace(0.0, height, levels)
    walls = np.concatenate([np.column_stack([ring, np.full(segments, z)]) for z in heights])
    centres = np.array([[0.0, 0.0, 0.0], [0.0, 0.0, height]])
    vertices = np.concatenate([walls, centres])
    bottom, top = len(walls), len(walls) + 1
    k = np.arange(segments)
    triangles = []
    for level in range(levels - 1):
        lo, hi = level * segments, (level + 1) * segments
        corners = (lo + k, lo + (k + 1) % segments, hi + (k + 1) % segments, hi + k)
        triangles.append(split_quads(corners, split))
    last = (levels - 1) * segments
    triangles.append(np.stack([np.full(segments, bottom), (k + 1) % segments, k], 1))
    triangles.append(np.stack([np.full(segments, top), last + k, last + (k + 1) % segments], 1))
    return vertices, np.concatenate(triangles)


def lib3mf_or_skip():
    """The lib3mf module and its wrapper. Where it is not usable: a failure in CI,
    else a skip (of the test, or of the whole module when called at import)."""
    try:
        import lib3mf

        return lib3mf, lib3mf.get_wrapper()
    except Exception as error:  # not installed, or its shared library does not load
        message = (f"lib3mf is not usable here ({type(error).__name__}: {error}); "
                   "install it with 'pip install lib3mf' to run the lib3mf cases")
        if os.environ.get("CI") == "true":
            pytest.fail(message, pytrace=False)
        pytest.skip(message, allow_module_level=True)


def cli_tool():
    """The ovelund-3mf tool built beside the module, else the one on PATH."""
    build = os.path.dirname(os.path.dirname(os.path.abspath(o3.__file__)))
    beside = os.path.join(build, "cli", "ovelund-3mf")
    return beside if os.access(beside, os.X_OK) else shutil.which("ovelund-3mf")


PRUSA = shutil.which("prusa-slicer")
# A printer with two extruders, as PrusaSlicer's command line takes it.
TWO_EXTRUDERS = ["--nozzle-diameter", "0.4,0.4", "--extruder-offset", "0x0,0x0",
                 "--filament-diameter", "1.75,1.75", "--temperature", "200,200",
                 "--first-layer-temperature", "200,200", "--retract-length", "2,2"]


def prusa_or_skip():
    """The prusa-slicer program. Where it is not installed: a failure in CI, else a skip."""
    if PRUSA is None:
        message = "prusa-slicer is not installed; install the Debian package prusa-slicer to run these cases"
        if os.environ.get("CI") == "true":
            pytest.fail(message, pytrace=False)
        pytest.skip(message)
    return PRUSA


def meshlib_or_skip():
    """MeshLib's mrmeshpy module. Where it is not usable: a failure in CI, else a skip."""
    try:
        import meshlib.mrmeshpy as mr

        return mr
    except Exception as error:  # not installed, or its libraries do not load
        message = f"MeshLib is not usable here ({type(error).__name__}: {error}); pip install meshlib"
        if os.environ.get("CI") == "true":
            pytest.fail(message, pytrace=False)
        pytest.skip(message)


def write_binary_stl(path, vertices, triangles):
    with open(path, "wb") as out:
        out.write(b"\0" * 80 + struct.pack("<I", len(triangles)))
        for t in triangles:
            out.write(struct.pack("<3f", 0, 0, 0))
            for corner in t:
                out.write(struct.pack("<3f", *vertices[corner]))
            out.write(b"\0\0")


def prusa_gcode(tmp_path, data, name="project"):
    """The G-code PrusaSlicer makes of the package `data`, slicing with two extruders.
    Without prusa-slicer: a failure in CI, else a skip."""
    prusa_or_skip()
    package, gcode = tmp_path / f"{name}.3mf", tmp_path / f"{name}.gcode"
    package.write_bytes(data)
    run = subprocess.run([PRUSA, "--export-gcode", *TWO_EXTRUDERS, "-o", str(gcode), str(package)],
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr[-2000:]
    return gcode.read_text()


def colour_groups(model):
    """Each colour group's unique resource id, with its colours as (r, g, b, a) in order."""
    groups = {}
    iterator = model.GetColorGroups()
    while iterator.MoveNext():
        group = iterator.GetCurrentColorGroup()
        colours = [group.GetColor(i) for i in group.GetAllPropertyIDs()]
        groups[group.GetUniqueResourceID()] = (list(group.GetAllPropertyIDs()),
                                               [(c.Red, c.Green, c.Blue, c.Alpha) for c in colours])
    return groups


def mesh_colours(model, groups):
    """Per mesh name: the object colour index, and each triangle's three colour indices."""
    found = {}
    objects = model.GetMeshObjects()
    while objects.MoveNext():
        mesh = objects.GetCurrentMeshObject()
        resource, property_id, has = mesh.GetObjectLevelProperty()
        object_colour = groups[resource][0].index(property_id) if has else None
        corners = []
        for properties in mesh.GetAllTriangleProperties():
            if properties.ResourceID == 0:
                corners.append(None)
                continue
            ids = groups[properties.ResourceID][0]
            corners.append(tuple(ids.index(properties.PropertyIDs[k]) for k in range(3)))
        found[mesh.GetName()] = (object_colour, corners)
    return found


def single_object_document(mesh, name="box"):
    builder = o3.DocumentBuilder()
    builder.add_build_item(builder.add_mesh_object(name, mesh))
    return builder.build()


@pytest.fixture
def tetra():
    return o3.Mesh.from_arrays(TETRA_VERTICES, TETRA_TRIANGLES)


@pytest.fixture
def tetra_doc(tetra):
    return single_object_document(tetra)
