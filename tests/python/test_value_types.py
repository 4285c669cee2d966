"""Value types: constructors, properties, equality, representations and conversions."""

import math
import re

import numpy as np
import pytest

import _ovelund_3mf as o3

IDENTITY = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0]


@pytest.mark.parametrize(
    "value, text",
    [
        (o3.Vec3f(1, 2.5, -3), "Vec3f(1.000000, 2.500000, -3.000000)"),
        (o3.Vec3f(), "Vec3f(0.000000, 0.000000, 0.000000)"),
        (o3.IndexTriangle(1, 2, 4294967295), "IndexTriangle(1, 2, 4294967295)"),
        (o3.TriangleProperty(1, 2, 3, 4), "TriangleProperty(pid=1, p1=2, p2=3, p3=4)"),
        (o3.Color(255, 0, 0), "Color(255, 0, 0, 255)"),
        (o3.Color(), "Color(0, 0, 0, 255)"),
        (o3.Transform(), "Transform.identity()"),
        (o3.Transform.translation(1, 2, 3), "Transform(...)"),
        (o3.BBox(), "BBox(min=(0.000000, 0.000000, 0.000000), max=(0.000000, 0.000000, 0.000000))"),
        (o3.ValidationResult(), "ValidationResult(degenerate=0, out_of_range=0)"),
    ],
)
def test_representations(value, text):
    assert repr(value) == text


@pytest.mark.parametrize(
    "cls, kwargs, fields",
    [
        (o3.Vec3f, {"x": 1.5, "y": -2, "z": 3}, {"x": 1.5, "y": -2.0, "z": 3.0}),
        (o3.IndexTriangle, {"v1": 1, "v2": 2, "v3": 3}, {"v1": 1, "v2": 2, "v3": 3}),
        (o3.TriangleProperty, {"pid": 7, "p1": 1, "p2": 2, "p3": 3},
         {"pid": 7, "p1": 1, "p2": 2, "p3": 3}),
        (o3.Color, {"r": 1, "g": 2, "b": 3, "a": 4}, {"r": 1, "g": 2, "b": 3, "a": 4}),
    ],
)
def test_keyword_construction_and_equality(cls, kwargs, fields):
    value = cls(**kwargs)
    assert {name: getattr(value, name) for name in fields} == fields
    assert value == cls(*kwargs.values())
    changed = cls(**kwargs)
    setattr(changed, next(iter(fields)), 9)
    assert not value == changed


@pytest.mark.parametrize("cls", [o3.Vec3f, o3.IndexTriangle, o3.TriangleProperty, o3.Color, o3.Transform])
def test_equality_with_another_class_raises(cls):
    with pytest.raises(TypeError):
        cls() == 0  # noqa: B015


def test_nan_makes_vectors_unequal_and_not_finite():
    v = o3.Vec3f(math.nan, 0, 0)
    assert not v.is_finite()
    assert not v == v
    assert o3.Vec3f(0.0, 0, 0) == o3.Vec3f(-0.0, 0, 0)


@pytest.mark.parametrize(
    "coords, finite",
    [((1, 2, 3), True), ((3.4028235e38, 0, 0), True), ((math.inf, 0, 0), False),
     ((0, -math.inf, 0), False), ((0, 0, math.nan), False)],
)
def test_is_finite(coords, finite):
    assert o3.Vec3f(*coords).is_finite() is finite


def test_floats_round_to_single_precision_and_overflow_to_infinity():
    v = o3.Vec3f(0.1, 1e39, np.float64(-1e39))
    assert v.x == float(np.float32(0.1))
    assert v.y == math.inf and v.z == -math.inf


@pytest.mark.parametrize(
    "cls, bad",
    [
        (o3.Color, 256), (o3.Color, -1), (o3.Color, 1.0),
        (o3.IndexTriangle, -1), (o3.IndexTriangle, 2**32), (o3.IndexTriangle, 1.0),
        (o3.IndexTriangle, "1"), (o3.IndexTriangle, None),
        (o3.TriangleProperty, 2**32), (o3.Vec3f, "1.0"), (o3.Vec3f, None),
    ],
)
def test_bad_numbers_raise_type_error(cls, bad):
    with pytest.raises(TypeError):
        cls(bad)


def test_integer_protocol_objects_are_accepted():
    assert o3.IndexTriangle(np.uint32(5), np.int64(6), 4294967295) == o3.IndexTriangle(5, 6, 4294967295)
    assert o3.Color(np.uint8(200)).r == 200


def test_failed_property_assignment_leaves_value_unchanged():
    c = o3.Color(1, 2, 3)
    with pytest.raises(TypeError):
        c.r = 300
    with pytest.raises(TypeError):
        c.g = 2.0
    assert c == o3.Color(1, 2, 3)


@pytest.mark.parametrize(
    "text, rgba",
    [("#ff8000", (255, 128, 0, 255)), ("#FF800080", (255, 128, 0, 128)),
     ("#fff", (255, 255, 255, 255)), ("", (255, 255, 255, 255)), ("#GG0000", (255, 255, 255, 255))],
)
def test_color_from_hex(text, rgba):
    assert o3.Color.from_hex(text) == o3.Color(*rgba)


@pytest.mark.parametrize("rgba, text", [((1, 2, 3, 255), "#010203"), ((0, 128, 255, 16), "#0080FF10")])
def test_color_to_hex(rgba, text):
    assert o3.Color(*rgba).to_hex() == text


def test_transform_identity_and_translation():
    assert o3.Transform() == o3.Transform.identity()
    assert o3.Transform().m == IDENTITY
    t = o3.Transform.translation(1, 2, 3)
    assert t.m[9:] == [1.0, 2.0, 3.0]
    assert not t.is_identity()
    assert t.is_identity(eps=5.0)
    with pytest.raises(TypeError):
        o3.Transform.translation()


def test_transform_close_to_identity_shows_as_identity():
    t = o3.Transform()
    t.m = IDENTITY[:9] + [1e-6, 0, 0]
    assert t.is_identity()
    assert repr(t) == "Transform.identity()"
    assert not t == o3.Transform()


def test_transform_m_is_a_copy():
    t = o3.Transform()
    entries = t.m
    entries[0] = 5.0
    assert t.m[0] == 1.0
    t.m = tuple(range(12))
    assert t.m == [float(i) for i in range(12)]


@pytest.mark.parametrize("bad, message", [
    ([0.0] * 11, "Transform.m takes 12 values (m00 m01 m02 m10 m11 m12 m20 m21 m22: the 3 x 3 part "
                 "row by row, then the translation m30 m31 m32), got 11"),
    (np.eye(4).ravel(), "got 16; for a 4 x 4 matrix use Transform.from_matrix"),
    ([0.0] * 11 + ["x"], "incompatible function arguments"),
    (5, "incompatible function arguments"),
])
def test_transform_m_refuses_bad_sequences_unchanged(bad, message):
    t = o3.Transform.translation(1, 2, 3)
    with pytest.raises(TypeError, match=re.escape(message)):
        t.m = bad
    assert t.m == IDENTITY[:9] + [1.0, 2.0, 3.0]


def test_bbox_members_refer_into_the_box():
    box = o3.BBox()
    box.min.x = 2.0
    assert box.min.x == 2.0
    corner = box.max
    del box
    corner.y = 1.0  # keeps its box alive
    assert corner.y == 1.0
    box = o3.BBox()
    box.max = o3.Vec3f(1, 2, 3)
    assert box.max == o3.Vec3f(1, 2, 3)


def test_validation_result_is_read_only():
    result = o3.ValidationResult()
    assert result.valid()
    with pytest.raises(AttributeError):
        result.degenerate_count = 5


def test_transform_from_and_to_a_matrix():
    matrix = np.eye(4)
    matrix[:3, 3] = [1, 2, 3]
    matrix[0, 1] = 0.5  # x' = x + 0.5 y
    t = o3.Transform.from_matrix(matrix.tolist())
    assert list(t.m) == [1, 0, 0, 0.5, 1, 0, 0, 0, 1, 1, 2, 3]
    assert o3.Transform.from_matrix(matrix[:3]) == t  # 3 x 4, as a NumPy array
    assert t.to_matrix() == matrix.tolist()
    assert o3.Transform.translation(4, 5, 6).to_matrix()[1] == [0, 1, 0, 5]


@pytest.mark.parametrize(
    "matrix, message",
    [
        ([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0.5, 1]],
         "the last row must be 0 0 0 1 .* column 2 holds 0.5"),
        ([[1, 0, 0], [0, 1, 0], [0, 0, 1]], "expected a 4 x 4 or 3 x 4 matrix"),
        ([[1, 0, 0, float("nan")], [0, 1, 0, 0], [0, 0, 1, 0]], "row 0 column 3 is not finite"),
    ],
)
def test_transform_from_a_matrix_refuses(matrix, message):
    with pytest.raises(o3.InputError, match=message):
        o3.Transform.from_matrix(matrix)
