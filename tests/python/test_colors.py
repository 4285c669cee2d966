"""Colour from arrays: the builder's face, vertex and property setters, and write() with colours and trimesh meshes."""

import io
import warnings

import numpy as np
import pytest

import ovelund_3mf as o3
from conftest import TETRA_TRIANGLES, TETRA_VERTICES, colour_groups, lib3mf_or_skip, mesh_colours, meshlib_or_skip

RED, BLUE = (255, 0, 0, 255), (0, 0, 255, 128)


def read_colours(data):
    """Colour groups and per-mesh colours of a package, as lib3mf reads them."""
    _, wrapper = lib3mf_or_skip()
    model = wrapper.CreateModel()
    model.QueryReader("3mf").ReadFromBuffer(data)
    groups = colour_groups(model)
    return [colours for _, colours in groups.values()], mesh_colours(model, groups)


def written(mesh_or_arrays, **keywords):
    buffer = io.BytesIO()
    o3.write(buffer, mesh_or_arrays, name="part", **keywords)
    return buffer.getvalue()


@pytest.mark.parametrize(
    "colors",
    [np.array([BLUE, RED, BLUE, BLUE], dtype=np.uint8),
     np.array([BLUE, RED, BLUE, BLUE], dtype=np.float64) / 255.0,
     np.array([BLUE, RED, BLUE, BLUE], dtype=np.float32) / np.float32(255.0)],
    ids=["uint8", "float64", "float32"])
def test_face_colours_from_any_dtype(colors):
    groups, meshes = read_colours(written((TETRA_VERTICES, TETRA_TRIANGLES), face_colors=colors))
    assert groups == [[BLUE, RED]]
    assert meshes["part"] == (None, [(0, 0, 0), (1, 1, 1), (0, 0, 0), (0, 0, 0)])


def test_vertex_colours_without_alpha_are_opaque():
    colors = np.array([[255, 0, 0], [0, 255, 0], [255, 0, 0], [0, 0, 255]], dtype=np.uint8)
    groups, meshes = read_colours(written((TETRA_VERTICES, TETRA_TRIANGLES), vertex_colors=colors))
    assert groups == [[(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255)]]
    vertex_index = [0, 1, 0, 2]
    assert meshes["part"][1] == [tuple(vertex_index[v] for v in t) for t in TETRA_TRIANGLES]


def test_one_colour_is_the_object_colour():
    groups, meshes = read_colours(written((TETRA_VERTICES, TETRA_TRIANGLES),
                                          face_colors=np.tile(np.uint8(RED), (4, 1))))
    assert groups == [[RED]]
    assert meshes["part"][0] == 0


def test_trimesh_colours_are_kept():
    trimesh = pytest.importorskip("trimesh")
    box = trimesh.creation.box()
    box.visual.face_colors = np.tile(np.uint8(RED), (12, 1))
    box.visual.face_colors[6:] = BLUE
    groups, meshes = read_colours(written(box))
    assert groups == [[RED, BLUE]]
    assert [c[0] for c in meshes["part"][1]] == [0] * 6 + [1] * 6

    sphere = trimesh.creation.icosphere(subdivisions=1)
    sphere.visual.vertex_colors = np.where(sphere.vertices[:, 2:3] > 0, RED, BLUE).astype(np.uint8)
    groups, meshes = read_colours(written(sphere))
    assert sorted(groups[0]) == sorted([RED, BLUE])
    top = groups[0].index(RED)
    for triangle, corners in zip(sphere.faces, meshes["part"][1]):
        assert corners == tuple(top if sphere.vertices[v, 2] > 0 else 1 - top for v in triangle)

    plain = trimesh.creation.box()  # no colours of its own: nothing is coloured
    groups, meshes = read_colours(written(plain))
    assert groups == [] and meshes["part"] == (None, [None] * 12)


def test_a_texture_is_dropped_with_a_warning():
    trimesh = pytest.importorskip("trimesh")
    box = trimesh.creation.box()
    box.visual = trimesh.visual.TextureVisuals(uv=np.zeros((len(box.vertices), 2)))
    with pytest.warns(UserWarning, match="texture is not written"):
        written(box)


@pytest.mark.parametrize(
    "keywords, error, message",
    [
        ({"face_colors": np.zeros((3, 4), np.uint8)}, o3.InputError, "has 4 triangles but 3 colours"),
        ({"vertex_colors": np.zeros((4, 2), np.uint8)}, o3.InputError, r"expected shape \(N, 3\) or \(N, 4\)"),
        ({"face_colors": np.zeros((4, 3), np.int8) - 1}, o3.InputError, "integer channels must lie in 0..255"),
        ({"face_colors": np.full((4, 3), np.nan)}, o3.InputError, "row 0 column 0 holds nan"),
        ({"face_colors": np.array([[0, 0, 0]] * 3 + [[0, 1.5, 0]])}, o3.InputError,
         "row 3 column 1 holds 1.5; float colours must lie in 0..1"),
        ({"face_colors": np.zeros((4, 3), np.complex64)}, o3.InputError, "expected uint8"),
        ({"face_colors": np.zeros((4, 3)), "vertex_colors": np.zeros((4, 3))}, TypeError, "not both"),
    ],
)
def test_bad_colours_are_refused_before_anything_is_written(tmp_path, keywords, error, message):
    target = tmp_path / "out.3mf"
    with pytest.raises(error, match=message):
        o3.write(target, (TETRA_VERTICES, TETRA_TRIANGLES), **keywords)
    assert not target.exists()


# The builder's setters read views with any strides, as NumPy makes them.
@pytest.mark.parametrize(
    "colors",
    [np.repeat(np.array([BLUE, RED, BLUE, BLUE], np.uint8), 2, axis=0)[::2],
     np.asfortranarray(np.array([BLUE, RED, BLUE, BLUE], np.float64) / 255.0),
     (np.array([BLUE, RED, BLUE, BLUE], np.float16) / np.float16(255.0))[::-1][::-1],
     np.array([BLUE, RED, BLUE, BLUE], np.float32).T.copy().T / np.float32(255.0)],
    ids=["uint8 every other row", "float64 Fortran order", "float16", "float32 transposed"])
def test_builder_reads_colours_and_properties_with_any_strides(colors):
    builder = o3.DocumentBuilder()
    object_id = builder.add_mesh_object("part", o3.Mesh.from_arrays(TETRA_VERTICES, TETRA_TRIANGLES))
    builder.set_face_colors(object_id, colors)
    builder.add_build_item(object_id)
    groups, meshes = read_colours(o3.write_to_buffer(builder.build()))
    assert groups == [[BLUE, RED]]
    assert meshes["part"] == (None, [(0, 0, 0), (1, 1, 1), (0, 0, 0), (0, 0, 0)])

    builder = o3.DocumentBuilder()
    group = builder.add_color_group([o3.Color(*RED), o3.Color(*BLUE)])
    object_id = builder.add_mesh_object("part", o3.Mesh.from_arrays(TETRA_VERTICES, TETRA_TRIANGLES))
    # Columns given as p3, p2, p1, pid: reordered back by a view.
    reversed_columns = np.array([[0, 1, 0, group]] * 4, np.uint16)
    builder.set_triangle_properties(object_id, reversed_columns[:, ::-1])
    builder.add_build_item(object_id)
    _, meshes = read_colours(o3.write_to_buffer(builder.build()))
    assert meshes["part"][1] == [(0, 1, 0)] * 4


def test_triangle_properties_from_an_array():
    builder = o3.DocumentBuilder()
    group = builder.add_color_group([o3.Color(*RED), o3.Color(*BLUE)])
    object_id = builder.add_mesh_object("part", o3.Mesh.from_arrays(TETRA_VERTICES, TETRA_TRIANGLES))
    properties = np.array([[group, 0, 1, 0]] * 4, dtype=np.int64)
    assert builder.set_triangle_properties(object_id, properties) is builder
    with pytest.raises(o3.InputError, match="row 1 column 2 holds -1, outside the uint32 range"):
        builder.set_triangle_properties(object_id, np.array([[group, 0, 0, 0], [group, 0, -1, 0]] * 2))
    builder.add_build_item(object_id)
    doc = builder.build()
    groups, meshes = read_colours(o3.write_to_buffer(doc))
    assert meshes["part"][1] == [(0, 1, 0)] * 4


def model_objects(data):
    """(object name, build transform) of every build item, in order, from the model text."""
    import re
    import zipfile

    text = zipfile.ZipFile(io.BytesIO(data)).read("3D/3dmodel.model").decode()
    names = dict(re.findall(r'<object id="(\d+)"(?: name="([^"]*)")?', text))
    return [(names[object_id], transform) for object_id, transform in
            re.findall(r'<item objectid="(\d+)"(?: transform="([^"]*)")?', text)]


def test_several_objects_in_one_call():
    tetra = (TETRA_VERTICES, TETRA_TRIANGLES)
    assert model_objects(written([tetra, tetra])) == [("part 1", ""), ("part 2", "")]
    assert model_objects(written({"left": tetra, "right": tetra})) == [("left", ""), ("right", "")]
    # A list of two arrays is still one mesh.
    assert model_objects(written([TETRA_VERTICES, TETRA_TRIANGLES])) == [("part", "")]
    with pytest.raises(TypeError, match="go with a single mesh"):
        written([tetra, tetra], face_colors=np.zeros((4, 3), np.uint8))


def test_a_trimesh_scene_keeps_its_nodes_transforms_and_colours():
    trimesh = pytest.importorskip("trimesh")
    box, ball = trimesh.creation.box(), trimesh.creation.icosphere(subdivisions=1)
    ball.visual.face_colors = RED
    scene = trimesh.Scene()
    scene.add_geometry(box, node_name="box", transform=trimesh.transformations.translation_matrix([10, 0, 0]))
    scene.add_geometry(ball, node_name="ball")
    data = written(scene)
    assert model_objects(data) == [("box", "1 0 0 0 1 0 0 0 1 10 0 0"), ("ball", "")]
    groups, meshes = read_colours(data)
    assert groups == [[RED]] and meshes["ball"][0] == 0 and meshes["box"][0] is None


@pytest.mark.parametrize("keyword, coloring", [("face_colors", "PrimitivesColorMap"),
                                               ("vertex_colors", "VertsColorMap")])
def test_meshlib_loads_the_same_colours(tmp_path, keyword, coloring):
    mr = meshlib_or_skip()
    colours = np.array([RED, BLUE, (0, 255, 0, 255), RED], dtype=np.uint8)
    path = tmp_path / "coloured.3mf"
    o3.write(path, (TETRA_VERTICES, TETRA_TRIANGLES), **{keyword: colours})
    loaded = mr.loadSceneFromAnySupportedFormat(str(path)).obj
    assert loaded.getColoringType().name == coloring
    colour_map = loaded.getFacesColorMap() if keyword == "face_colors" else loaded.getVertsColorMap()
    assert [(c.r, c.g, c.b, c.a) for c in colour_map.vec_] == [tuple(c) for c in colours.tolist()]
