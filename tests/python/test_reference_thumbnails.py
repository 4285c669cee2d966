"""The reference pictures in docs/thumbnails: what the tool's render command draws of a torus, a
mesh from PrusaSlicer's shape library and a two-colour model. Set OVELUND_3MF_UPDATE_REFERENCES=1
to draw them again after a deliberate change to the renderer."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

from conftest import cli_tool, torus_arrays, SPLIT_AC

Image = pytest.importorskip("PIL.Image", reason="Pillow decodes the pictures (pip install Pillow)")

REFERENCES = pathlib.Path(__file__).resolve().parents[2] / "docs" / "thumbnails"
PRUSA_BUNNY = pathlib.Path("/usr/share/PrusaSlicer/shapes/bunny.stl")


def two_colour_torus_ply(path):
    """A torus in two halves, red and blue, coloured per face, as ASCII PLY."""
    vertices, triangles = torus_arrays(48, 24, 30.0, 10.0, SPLIT_AC)
    half = (np.arange(len(triangles)) % (48 * 24)) < 24 * 24
    lines = ["ply", "format ascii 1.0", f"element vertex {len(vertices)}",
             "property float x", "property float y", "property float z",
             f"element face {len(triangles)}", "property list uchar int vertex_indices",
             "property uchar red", "property uchar green", "property uchar blue", "end_header"]
    lines += [f"{x:.6f} {y:.6f} {z:.6f}" for x, y, z in vertices]
    lines += [f"3 {a} {b} {c} " + ("220 40 40" if red else "40 90 220")
              for (a, b, c), red in zip(triangles, half)]
    path.write_text("\n".join(lines) + "\n")


def torus_stl(tool, path):
    subprocess.run([tool, "example-mesh", str(path)], check=True, capture_output=True)


def prusa_bunny(tool, path):
    if not PRUSA_BUNNY.exists():
        message = f"{PRUSA_BUNNY} comes with the Debian package prusa-slicer"
        if os.environ.get("CI") == "true":
            pytest.fail(message, pytrace=False)
        pytest.skip(message)
    path.write_bytes(PRUSA_BUNNY.read_bytes())


CASES = [("torus", "torus.stl", torus_stl),
         ("prusa-bunny", "bunny.stl", prusa_bunny),
         ("two-colour-torus", "two.ply", lambda tool, path: two_colour_torus_ply(path))]


@pytest.mark.parametrize("name,source,make", CASES, ids=[c[0] for c in CASES])
def test_the_tool_draws_the_reference_picture(tmp_path, name, source, make):
    tool = cli_tool()
    if tool is None:
        pytest.skip("the ovelund-3mf tool is neither built beside the module nor on PATH")
    make(tool, tmp_path / source)
    drawn = tmp_path / f"{name}.png"
    result = subprocess.run([tool, "render", str(tmp_path / source), str(drawn)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    reference = REFERENCES / f"{name}.png"
    if os.environ.get("OVELUND_3MF_UPDATE_REFERENCES") == "1":
        reference.write_bytes(drawn.read_bytes())
    with Image.open(drawn) as a, Image.open(reference) as b:
        assert a.size == b.size == (256, 256)
        new, old = np.asarray(a.convert("RGBA"), np.int16), np.asarray(b.convert("RGBA"), np.int16)
    # The same picture, give or take a rounding: a compiler may contract
    # floating-point operations differently.
    difference = np.abs(new - old)
    assert difference.mean() < 0.5 and (difference > 8).mean() < 0.001, (
        f"{name}: mean difference {difference.mean():.3f}; "
        "after a deliberate change, draw the references again (see this file's docstring)")
