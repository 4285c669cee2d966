"""What of a watermark went in, told without reading anything back: the fit
returned or warned by every write and marking function, and foreseen by
fit_watermark."""

import io
import warnings

import numpy as np
import pytest

import _ovelund_3mf as o3
import ovelund_3mf
from conftest import SPLIT_AC, scan_sphere_arrays, torus_arrays

KEY = b"fit key"
INDEX, GEOMETRY = o3.WatermarkAnchor.Index, o3.WatermarkAnchor.Geometry


def document(arrays):
    vertices, triangles = arrays
    builder = o3.DocumentBuilder()
    mesh = o3.Mesh.from_arrays(vertices.astype(np.float32), triangles.astype(np.uint32))
    builder.add_build_item(builder.add_mesh_object("part", mesh))
    return builder.build()


def torus(rings, sides):
    return document(torus_arrays(rings=rings, sides=sides, major=20.0, minor=6.0, split=SPLIT_AC))


def options(payload, anchor=INDEX, repetition=3):
    opts = o3.WriteOptions()
    opts.watermark = o3.WatermarkConfig(payload, KEY, repetition, anchor)
    return opts


# name, document, payload, anchor, expected (embedded, payload bytes, truncated, repetition, spread),
# part of the warning ("" for none)
CASES = [
    ("whole", lambda: torus(40, 20), b"0123456789", INDEX, (True, 10, False, 3, False), ""),
    ("fewer repetitions", lambda: torus(20, 5), b"ab", INDEX, (True, 2, False, 1, False),
     "each is written once"),
    ("truncated", lambda: torus(10, 5), b"abcde", INDEX, (True, 1, True, 1, False),
     "only the first 1 of 5 payload bytes fit"),
    ("none", lambda: torus(15, 3), b"ab", INDEX, (False, 0, False, 0, False),
     "no payload could be embedded"),
    ("spread over a scan", lambda: document(scan_sphere_arrays()), bytes(range(100)), GEOMETRY,
     (True, 100, False, 3, True), ""),
]


def fields(fit):
    return fit.embedded, fit.payload_bytes, fit.truncated, fit.repetition, fit.spread


def warned(call):
    """The call's result and the WatermarkFitWarning messages it gave."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught if issubclass(w.category, o3.WatermarkFitWarning)]


@pytest.mark.parametrize("name, make, payload, anchor, expected, warning", CASES, ids=[c[0] for c in CASES])
def test_every_function_tells_the_same_fit(tmp_path, name, make, payload, anchor, expected, warning):
    doc, opts = make(), options(payload, anchor)
    foreseen = o3.fit_watermark(doc, opts.watermark)
    assert fields(foreseen) == expected and foreseen.anchor == anchor
    shortfall = o3.watermark_shortfall(foreseen, opts.watermark)
    assert (warning in shortfall) if warning else shortfall == ""

    package, buffer_warnings = warned(lambda: o3.write_to_buffer(doc, opts))
    (tmp_path / "plain.3mf").write_bytes(o3.write_to_buffer(doc))
    told = {
        "write_to_buffer": (foreseen, buffer_warnings),
        "write_to_file": warned(lambda: o3.write_to_file(str(tmp_path / "a.3mf"), doc, opts)),
        "write_to_stream": warned(lambda: o3.write_to_stream(io.BytesIO(), doc, opts)),
        "watermark_file": warned(lambda: o3.watermark_file(str(tmp_path / "plain.3mf"),
                                                           str(tmp_path / "b.3mf"), opts.watermark)),
        "watermark_package": (foreseen, warned(lambda: o3.watermark_package(
            (tmp_path / "plain.3mf").read_bytes(), opts.watermark))[1]),
    }
    for function, (fit, messages) in told.items():
        assert fit == foreseen, function
        assert len(messages) == (1 if warning else 0), (function, messages)
        assert all(warning in m for m in messages), function

    found = o3.detect_watermark(package, KEY)
    assert len(found.payload) == foreseen.payload_bytes
    assert found.payload_truncated == foreseen.truncated


def test_marking_tells_the_fit_of_the_package_it_wrote(tmp_path):
    doc = document(scan_sphere_arrays())
    plain = o3.write_to_buffer(doc)
    config = o3.WatermarkConfig(bytes(range(100)), KEY, 3, GEOMETRY)
    (tmp_path / "plain.3mf").write_bytes(plain)
    fit, messages = warned(lambda: o3.watermark_file(str(tmp_path / "plain.3mf"), str(tmp_path / "m.3mf"),
                                                     config))
    assert fit == o3.fit_watermark(doc, config) and fit.spread and not messages
    assert o3.detect_watermark((tmp_path / "m.3mf").read_bytes(), KEY).payload == bytes(range(100))
    assert repr(fit) == "WatermarkFit(payload=100B, repetition=3, anchor=Geometry, spread)"

    small = o3.write_to_buffer(torus(10, 5))
    _, messages = warned(lambda: o3.watermark_package(small, o3.WatermarkConfig(b"abcde", KEY, 3)))
    assert len(messages) == 1 and "only the first 1 of 5 payload bytes fit" in messages[0]
    with pytest.raises(o3.WatermarkFitWarning):
        with warnings.catch_warnings():
            warnings.simplefilter("error", o3.WatermarkFitWarning)
            o3.watermark_package(small, o3.WatermarkConfig(b"abcde", KEY, 3))


def test_write_returns_the_fit():
    watermark = o3.WatermarkConfig(b"lot 7", KEY, 3, GEOMETRY)
    fit = ovelund_3mf.write(io.BytesIO(), scan_sphere_arrays(), watermark=watermark)
    assert fit.embedded and fit.payload_bytes == 5 and fit.spread
    assert ovelund_3mf.write(io.BytesIO(), scan_sphere_arrays()) == o3.WatermarkFit()
    assert repr(o3.WatermarkFit()) == "WatermarkFit(embedded=no)"
