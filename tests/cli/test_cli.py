#!/usr/bin/env python3
"""End-to-end runs of the ovelund-3mf tool: conversions of every input format,
the convert/detect round trip with a watermark, exit statuses, error messages,
that a failed or interrupted conversion leaves no file behind, detect over
many files (walks, lists on standard input, threads, JSON lines), and 3MF
packages as input (convert to STL, OBJ and PLY, render, info)."""

import argparse
import json
import os
import pty
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import time
import unittest
import zipfile
import zlib

TOOL = None
WORK = None

TETRA_POINTS = [(0, 0, 0), (10, 0, 0), (0, 10, 0), (0, 0, 10)]
TETRA_FACES = [(0, 2, 1), (0, 1, 3), (1, 2, 3), (0, 3, 2)]


def run(*args, cwd=None, timeout=None, preexec_fn=None):
    return subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True, cwd=cwd,
                          timeout=timeout, preexec_fn=preexec_fn)


def small_file_limit():
    """Makes writes fail past 4 KiB, as a full disk would (EFBIG instead of ENOSPC)."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))


def tetra_stl_ascii():
    lines = ["solid t"]
    for face in TETRA_FACES:
        lines += ["facet normal 0 0 0", "outer loop"]
        lines += ["vertex %g %g %g" % TETRA_POINTS[i] for i in face]
        lines += ["endloop", "endfacet"]
    return ("\n".join(lines + ["endsolid t"]) + "\n").encode()


def tetra_stl_binary():
    out = b" " * 80 + struct.pack("<I", len(TETRA_FACES))
    for face in TETRA_FACES:
        out += struct.pack("<3f", 0, 0, 0)
        for i in face:
            out += struct.pack("<3f", *TETRA_POINTS[i])
        out += b"\0\0"
    return out


def tetra_obj():
    text = "".join("v %g %g %g\n" % p for p in TETRA_POINTS)
    text += "".join("f %d/1 %d/1 %d/1\n" % tuple(i + 1 for i in f) for f in TETRA_FACES)
    return text.encode()


def tetra_ply(encoding):
    header = ("ply\nformat %s 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
              "property float z\nelement face 4\nproperty list uchar int vertex_indices\n"
              "end_header\n" % encoding).encode()
    if encoding == "ascii":
        body = "".join("%g %g %g\n" % p for p in TETRA_POINTS)
        body += "".join("3 %d %d %d\n" % f for f in TETRA_FACES)
        return header + body.encode()
    order = "<" if encoding == "binary_little_endian" else ">"
    body = b"".join(struct.pack(order + "3f", *p) for p in TETRA_POINTS)
    body += b"".join(struct.pack(order + "B3i", 3, *f) for f in TETRA_FACES)
    return header + body


def coloured_tetra_ply():
    """An ASCII tetrahedron whose faces are red, red, blue and red (uchar channels)."""
    header = ("ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
              "property float z\nelement face 4\nproperty list uchar int vertex_indices\n"
              "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n")
    body = "".join("%g %g %g\n" % p for p in TETRA_POINTS)
    colours = ["255 0 0", "255 0 0", "0 0 255", "255 0 0"]
    body += "".join("3 %d %d %d %s\n" % (*f, c) for f, c in zip(TETRA_FACES, colours))
    return (header + body).encode()


def obj_with_materials():
    """The tetrahedron in two materials of its MTL file: red faces and one green face."""
    mtl = b"newmtl red\nKd 1 0 0\nnewmtl green\nKd 0 1 0\n"
    text = "mtllib two.mtl\n" + "".join("v %g %g %g\n" % p for p in TETRA_POINTS)
    for face, material in zip(TETRA_FACES, ["red", "red", "green", "red"]):
        text += "usemtl %s\nf %d %d %d\n" % (material, *(i + 1 for i in face))
    return text.encode(), mtl


def png_size(data):
    """(width, height) from a PNG's header."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG")
    return struct.unpack(">II", data[16:24])


def png_pixels(data):
    """(width, height, RGBA rows) of an 8-bit RGBA PNG, decoded with zlib alone."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour, interlace) != (8, 6, 0):
                raise ValueError("not 8-bit RGBA without interlace")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, previous = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b, c = previous[i], previous[i - 4] if i >= 4 else 0
            if kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                predictor = a if pa <= pb and pa <= pc else b if pb <= pc else c
            else:
                predictor = [0, a, b, (a + b) // 2][kind]
            line[i] = (line[i] + predictor) & 0xFF
        rows.append(line)
        previous = line
    return width, height, rows


def opaque_colours(png):
    """The colours of the pixels that are fully covered, by the channel that leads:
    counts of "red", "green", "blue" and "grey" (no channel leads by a third)."""
    counts = {"red": 0, "green": 0, "blue": 0, "grey": 0}
    for row in png_pixels(png)[2]:
        for i in range(0, len(row), 4):
            r, g, b, alpha = row[i:i + 4]
            if alpha != 255:
                continue
            top = max(r, g, b)
            if top == 0 or min(r, g, b) * 4 >= top * 3:
                counts["grey"] += 1
            else:
                counts[["red", "green", "blue"][[r, g, b].index(top)]] += 1
    return counts


def model_xml(package, name="3D/3dmodel.model"):
    with zipfile.ZipFile(package) as z:
        return z.read(name).decode()


class ToolTest(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.join(WORK, self.id().split(".")[-1])
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def example_mesh(self, name="torus.stl", *options):
        result = run("example-mesh", self.path(name), *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return self.path(name)

    def assertNoOutput(self, directory=None):
        left = sorted(f for f in os.listdir(directory or self.dir) if ".3mf" in f)
        self.assertEqual(left, [], "files left behind")


class RoundTrip(ToolTest):
    def test_convert_then_detect_with_the_key(self):
        mesh = self.example_mesh()
        key = self.write("key.bin", b"not on the command line")
        out = self.path("sub/dir/torus.3mf")
        result = run("convert", mesh, out, "--payload", "build 42", "--key-file", key)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout + result.stderr, "", "quiet when not on a terminal")

        found = run("detect", out, "--key-file", key)
        self.assertEqual(found.returncode, 0, found.stderr)
        self.assertEqual(found.stdout.splitlines(), [
            "marker: present", "payload: present", "payload text: build 42",
            "payload bytes: 8", "truncated: no", "anchor: geometry"])

        for args in ([], ["--key-file", self.write("other.bin", b"another key")]):
            absent = run("detect", out, *args)
            self.assertEqual(absent.returncode, 1, absent.stderr)
            self.assertEqual(absent.stdout.splitlines(), ["marker: present", "payload: absent"])

    def test_payload_that_is_not_plain_text_is_shown_in_hex(self):
        mesh = self.example_mesh()
        key = self.write("key", b"k")
        out = self.path("t.3mf")
        cases = [
            ("binary", b"\x00\xffab\n"),
            ("right-to-left override", "abc\u202efed".encode()),
            ("isolates", "a\u2066b\u2069".encode()),
            ("left-to-right mark", "\u200etext".encode()),
            ("escape sequence", b"\x1b[2Jgone"),
            ("C1 control", "x\u009bk".encode()),
        ]
        for name, payload in cases:
            with self.subTest(name):
                self.assertEqual(run("convert", mesh, out, "--payload-file",
                                     self.write("payload.bin", payload), "--key-file", key,
                                     "--repetition", "5").returncode, 0)
                found = run("detect", out, "--key-file", key)
                self.assertEqual(found.returncode, 0)
                self.assertIn("payload hex: %s\n" % payload.hex(), found.stdout)
                self.assertNotIn("payload text", found.stdout)

    def test_small_mesh_truncates_the_payload_and_says_so(self):
        mesh = self.example_mesh("small.stl", "--rings", "10", "--sides", "5")  # 100 triangles
        out = self.path("small.3mf")
        # The index anchor: every triangle carries a bit, as the warning counts.
        result = run("convert", mesh, out, "--payload", "abcde", "--anchor", "index")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("only the first 1 of 5 payload bytes fit", result.stderr)
        found = run("detect", out)
        self.assertEqual(found.returncode, 0)
        self.assertIn("payload text: a\n", found.stdout)
        self.assertIn("truncated: yes\n", found.stdout)

    def test_package_without_payload(self):
        out = self.path("plain.3mf")
        self.assertEqual(run("convert", self.example_mesh(), out).returncode, 0)
        found = run("detect", out)
        self.assertEqual(found.returncode, 1)
        self.assertEqual(found.stdout, "marker: present\npayload: absent\n")


class Anchors(ToolTest):
    """Which anchor convert writes, and detect in packages and in mesh files."""

    def converted(self, *options):
        out = self.path("torus.3mf")
        result = run("convert", self.example_mesh(), out, "--payload", "id 9", *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return out

    def stl_of(self, package):
        """The package's mesh as a binary STL: corners in their written order."""
        xml = model_xml(package)
        points = [tuple(map(float, m)) for m in
                  re.findall(r'<vertex x="([^"]+)" y="([^"]+)" z="([^"]+)"', xml)]
        faces = [tuple(map(int, m)) for m in
                 re.findall(r'<triangle v1="(\d+)" v2="(\d+)" v3="(\d+)"', xml)]
        out = b" " * 80 + struct.pack("<I", len(faces))
        for face in faces:
            out += struct.pack("<3f", 0, 0, 0)
            out += b"".join(struct.pack("<3f", *points[i]) for i in face) + b"\0\0"
        return out, points, faces

    def test_default_and_chosen_anchor_are_detected_in_the_package(self):
        for options, anchor in (([], "geometry"), (["--anchor", "geometry"], "geometry"),
                                (["--anchor", "index"], "index")):
            with self.subTest(" ".join(options) or "default"):
                found = run("detect", self.converted(*options))
                self.assertEqual(found.returncode, 0, found.stderr)
                self.assertTrue(found.stdout.endswith("anchor: %s\n" % anchor), found.stdout)

    def test_mesh_files_are_read_by_content(self):
        stl, points, faces = self.stl_of(self.converted())
        text = "".join("v %r %r %r\n" % p for p in points)
        obj = (text + "".join("f %d %d %d\n" % tuple(i + 1 for i in f) for f in faces)).encode()
        ply = ("ply\nformat ascii 1.0\nelement vertex %d\nproperty float x\nproperty float y\n"
               "property float z\nelement face %d\nproperty list uchar int vertex_indices\n"
               "end_header\n" % (len(points), len(faces))).encode()
        ply += ("".join("%r %r %r\n" % p for p in points) +
                "".join("3 %d %d %d\n" % f for f in faces)).encode()
        # Names that hide the format, or name another one: the content decides.
        for name, data in (("leak.stl", stl), ("leak.bin", stl), ("leak.obj", obj),
                           ("leak.txt", obj), ("leak.ply", ply), ("leak.stl.ply", stl)):
            with self.subTest(name):
                found = run("detect", self.write(name, data))
                self.assertEqual(found.returncode, 0, found.stderr)
                self.assertEqual(found.stdout.splitlines(), [
                    "marker: absent", "payload: present", "payload text: id 9",
                    "payload bytes: 4", "truncated: no", "anchor: geometry"])

    def test_geometry_fit_is_told_as_detect_finds_it(self):
        # Near-equilateral triangles of coarse tori carry no bit: the warning
        # must tell what was embedded, not what every triangle could carry.
        cases = [("12", "6", "no payload could be embedded", None),
                 ("12", "5", "only the first 4 of 10 payload bytes fit", "abcd"),
                 ("16", "8", "too few triangles to write each payload bit 3 times", "abcdefghij"),
                 ("40", "20", None, "abcdefghij")]
        for rings, sides, warning, embedded in cases:
            with self.subTest(rings=rings, sides=sides):
                mesh = self.example_mesh("small.stl", "--rings", rings, "--sides", sides)
                out = self.path("small.3mf")
                result = run("convert", mesh, out, "--payload", "abcdefghij")
                self.assertEqual(result.returncode, 0, result.stderr)
                if warning is None:  # only that the empty key hides nothing
                    self.assertEqual(result.stderr, "ovelund-3mf: warning: anyone can read this "
                                                    "payload: give --key-file to hide it\n")
                else:
                    self.assertIn("warning: " + warning, result.stderr)
                    self.assertIn("geometry anchor", result.stderr)
                found = run("detect", out)
                self.assertEqual(found.returncode, 0 if embedded else 1)
                if embedded:
                    self.assertIn("payload text: %s\n" % embedded, found.stdout)

    def test_package_named_as_a_mesh_is_read_as_a_package(self):
        with open(self.converted(), "rb") as f:
            found = run("detect", self.write("renamed.stl", f.read()))
        self.assertEqual(found.returncode, 0, found.stderr)
        self.assertIn("marker: present\n", found.stdout)


class Mark(ToolTest):
    def test_mark_then_detect_keeps_the_other_entries(self):
        mesh = self.example_mesh()
        source = self.path("source.3mf")
        self.assertEqual(run("convert", mesh, source).returncode, 0)
        key = self.write("k.key", b"seller")
        for anchor in ("index", "geometry"):
            with self.subTest(anchor):
                marked = self.path("marked-%s.3mf" % anchor)
                result = run("mark", source, marked, "--payload", "buyer 7", "--key-file", key,
                             "--anchor", anchor)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("payload bytes: 7 of 7", result.stdout)
                found = run("detect", marked, "--key-file", key)
                self.assertIn("payload text: buyer 7\n", found.stdout)
                self.assertIn("anchor: %s\n" % anchor, found.stdout)
                with zipfile.ZipFile(source) as before, zipfile.ZipFile(marked) as after:
                    for name in before.namelist():
                        if not name.endswith(".model"):
                            self.assertEqual(before.read(name), after.read(name), name)

    def test_a_payload_that_does_not_fit_warns_with_the_settings_left_to_try(self):
        source = self.path("tetra.3mf")
        self.assertEqual(run("convert", self.write("t.stl", tetra_stl_ascii()), source).returncode, 0)
        key = self.write("k.key", b"seller")
        cases = [
            ("geometry", "3", " (try --anchor index or --repetition 1)"),
            ("geometry", "1", " (try --anchor index)"),
            ("index", "3", " (try --repetition 1)"),
            ("index", "1", ""),
        ]
        for anchor, repetition, hint in cases:
            with self.subTest(anchor=anchor, repetition=repetition):
                marked = self.path("tetra-marked.3mf")
                result = run("mark", source, marked, "--payload", "buyer 7", "--key-file", key,
                             "--anchor", anchor, "--repetition", repetition)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertTrue(result.stderr.endswith("no payload was hidden%s\n" % hint), result.stderr)
                self.assertTrue(os.path.exists(marked))

    def test_usage_errors_write_nothing(self):
        mesh = self.example_mesh()
        source = self.path("source.3mf")
        self.assertEqual(run("convert", mesh, source).returncode, 0)
        key = self.write("k.key", b"seller")
        out = self.path("out.3mf")
        cases = [
            (["mark", source, out, "--key-file", key], "give the payload"),
            (["mark", source, out, "--payload", "a"], "give the key with --key-file"),
            (["mark", source, out, "--payload", "a", "--key-file", self.write("empty", b"")],
             "the key file is empty"),
            (["mark", source, out, "--payload", "a", "--key-file", key, "--repetition", "4"],
             "must be 1, 3 or 5"),
            (["mark", source, out, "--payload", "a", "--key-file", key, "--anchor", "x"],
             "--anchor must be index or geometry"),
            (["mark", mesh, out, "--payload", "a", "--key-file", key], "Cannot watermark package"),
        ]
        for args, message in cases:
            with self.subTest(" ".join(args[3:])):
                result = run(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out))


class Formats(ToolTest):
    def test_every_format_gives_the_tetrahedron(self):
        inputs = {
            "a.stl": tetra_stl_ascii(), "b.stl": tetra_stl_binary(), "c.obj": tetra_obj(),
            "d.ply": tetra_ply("ascii"), "e.ply": tetra_ply("binary_little_endian"),
            "f.ply": tetra_ply("binary_big_endian"), "no_extension": tetra_stl_binary(),
        }
        for name, data in inputs.items():
            with self.subTest(name):
                out = self.path(name + ".3mf")
                result = run("convert", self.write(name, data), out)
                self.assertEqual(result.returncode, 0, result.stderr)
                xml = model_xml(out)
                self.assertEqual(xml.count("<vertex "), 4)
                self.assertEqual(xml.count("<triangle "), 4)
                self.assertIn('name="%s"' % os.path.splitext(name)[0], xml)

    def test_dropped_triangles_are_counted(self):
        obj = tetra_obj() + b"f 1 1 2\nf 1 2 7\n"
        out = self.path("t.3mf")
        result = run("convert", self.write("t.obj", obj), out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("dropped 2 triangles that repeat a vertex or point outside the vertex list",
                      result.stderr)
        self.assertEqual(model_xml(out).count("<triangle "), 4)


class Options(ToolTest):
    def convert(self, *options):
        out = self.path("t.3mf")
        obj = tetra_obj().replace(b"v 10 0 0\n", b"v 10.123456 0 0\n")
        result = run("convert", self.write("t.obj", obj), out, *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return out

    def test_units_by_symbol_and_by_name(self):
        mesh = self.write("t.obj", tetra_obj())
        out = self.path("u.3mf")
        units = {"um": "micron", "mm": "millimeter", "cm": "centimeter", "in": "inch",
                 "ft": "foot", "m": "meter"}
        for given, unit in [*units.items(), *((name, name) for name in units.values())]:
            with self.subTest(given):
                result = run("convert", mesh, out, "--unit", given)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f'unit="{unit}"', model_xml(out))

    def test_a_payload_without_a_key_is_written_with_a_warning(self):
        mesh = self.example_mesh()
        out = self.path("p.3mf")
        warning = "ovelund-3mf: warning: anyone can read this payload: give --key-file to hide it"
        key = self.write("key", b"k")
        for extra, warned in [([], True), (["--key-file", key], False)]:
            with self.subTest(warned=warned):
                result = run("convert", mesh, out, "--payload", "hi", *extra)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(warning in result.stderr, warned, result.stderr)
        result = run("convert", mesh, out, "--payload", "hi", "--key-file", self.write("empty", b""))
        self.assertEqual(result.returncode, 2)
        self.assertIn("the key file is empty", result.stderr)
        # Nothing hidden, nothing to read: the fit's own warning says so.
        result = run("convert", self.write("t.obj", tetra_obj()), out, "--payload", "hi")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("no payload could be embedded", result.stderr)
        self.assertNotIn("anyone can read", result.stderr)

    def test_options_reach_the_package(self):
        def entries(out):
            with zipfile.ZipFile(out) as z:
                return {i.filename: i for i in z.infolist()}

        checks = [
            (["--unit", "inch"], lambda out: self.assertIn('unit="inch"', model_xml(out))),
            (["--name", "Widget <A>"],
             lambda out: self.assertIn('name="Widget &lt;A&gt;"', model_xml(out))),
            (["--compact"], lambda out: self.assertNotIn("\n ", model_xml(out))),
            (["--precision", "2"], lambda out: self.assertIn('x="10"', model_xml(out))),
            (["--precision", "5"], lambda out: self.assertIn('x="10.123"', model_xml(out))),
            (["--store"], lambda out: self.assertEqual(
                {i.compress_type for i in entries(out).values()}, {zipfile.ZIP_STORED})),
            (["--level", "9"], lambda out: self.assertEqual(
                entries(out)["3D/3dmodel.model"].compress_type, zipfile.ZIP_DEFLATED)),
            (["--production"], lambda out: self.assertIn(
                "<vertex ", model_xml(out, "3D/Objects/object_1.model"))),
            (["--production", "--merge-objects"], lambda out: self.assertIn(
                "3D/Objects/object_1.model", entries(out))),
        ]
        for options, check in checks:
            with self.subTest(" ".join(options)):
                check(self.convert(*options))

    def test_default_unit_and_indentation(self):
        xml = model_xml(self.convert())
        self.assertIn('unit="millimeter"', xml)
        self.assertIn('x="10.12345', xml)
        self.assertIn("\n ", xml)


class Errors(ToolTest):
    MALFORMED = [
        ("bad.stl", b"solid x\nfacet normal 0 0 1\nouter loop\nvertex 1 2\nendloop\n",
         r"bad\.stl:5: expected a number, found 'endloop'"),
        ("cut.stl", tetra_stl_binary()[:-20],
         r"cut\.stl: binary STL header declares 4 triangles \(284 bytes\), but the file has 264"),
        ("bad.obj", b"v 0 0 0\nv 1 0 0\nf 1 2\n", r"bad\.obj:3: 'f' needs at least three"),
        ("bad.ply", tetra_ply("binary_little_endian")[:-30],
         r"bad\.ply: byte \d+: face 1 lists 3 vertices, more than the rest of the file holds"),
        ("none.obj", b"# nothing\n", r"none\.obj: no triangles found"),
        ("scan.xyz", b"1 2 3\n", r"scan\.xyz: unknown mesh format"),
    ]

    def test_malformed_input_fails_and_leaves_the_target_alone(self):
        target = self.write("out.3mf", b"previous package")
        for name, data, message in self.MALFORMED:
            with self.subTest(name):
                result = run("convert", self.write(name, data), target, "--payload", "x")
                self.assertEqual(result.returncode, 2)
                self.assertRegex(result.stderr, "^ovelund-3mf: error: .*" + message)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"previous package")
                self.assertEqual([f for f in os.listdir(self.dir) if ".tmp-" in f], [])

    def test_unreadable_files(self):
        missing = self.path("missing.stl")
        result = run("convert", missing, self.path("new/out.3mf"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("missing.stl: cannot open: No such file or directory", result.stderr)
        self.assertFalse(os.path.exists(self.path("new")))
        result = run("detect", missing)
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot open", result.stderr)
        result = run("detect", self.write("mesh.dat", b"neither a package nor a mesh\n"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("mesh.dat: not a 3MF package nor an STL, OBJ or PLY mesh", result.stderr)

    def writing_commands(self):
        """Each command that writes a file, as a function of its target."""
        mesh = self.write("t.obj", tetra_obj())
        package = self.path("in.3mf")
        self.assertEqual(run("convert", mesh, package).returncode, 0)
        key = self.write("key", b"k")
        return {
            "convert": lambda target: ["convert", mesh, target],
            "mark": lambda target: ["mark", package, target, "--payload", "p", "--key-file", key],
            "example-mesh": lambda target: ["example-mesh", target],
        }

    def test_targets_that_are_not_regular_files_are_refused(self):
        os.makedirs(self.path("folder"))
        os.mkfifo(self.path("fifo"))
        os.symlink("fifo", self.path("link"))
        targets = {"folder": (stat.S_ISDIR, "is a directory"),
                   "fifo": (stat.S_ISFIFO, "is not a regular file"),
                   "link": (stat.S_ISFIFO, "is not a regular file")}
        try:
            os.mknod(self.path("null"), 0o600 | stat.S_IFCHR, os.makedev(1, 3))
            targets["null"] = (stat.S_ISCHR, "is not a regular file")
        except PermissionError:
            pass  # making a device needs privileges
        commands = self.writing_commands()
        before = sorted(os.listdir(self.dir))
        for command, args in commands.items():
            for name, (is_kind, reason) in targets.items():
                with self.subTest(command=command, target=name):
                    result = run(*args(self.path(name)), timeout=60)
                    self.assertEqual(result.returncode, 2)
                    self.assertIn(self.path(name) + ": " + reason, result.stderr)
                    self.assertTrue(is_kind(os.stat(self.path(name)).st_mode))
                    self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_failed_write_removes_the_directories_it_made(self):
        torus = self.example_mesh("torus.stl")
        package = self.path("torus.3mf")
        self.assertEqual(run("convert", torus, package).returncode, 0)
        key = self.write("key", b"k")
        bad = self.write("bad.3mf", b"PK not a zip")
        before = sorted(os.listdir(self.dir))
        target = self.path(os.path.join("new", "sub", "out.3mf"))
        cases = {
            "convert, disk full": (["convert", torus, target], small_file_limit),
            "mark, disk full": (["mark", package, target, "--payload", "p", "--key-file", key],
                                small_file_limit),
            "mark, refused package": (["mark", bad, target, "--payload", "p", "--key-file", key],
                                      None),
        }
        for case, (args, preexec_fn) in cases.items():
            with self.subTest(case):
                result = run(*args, preexec_fn=preexec_fn)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_fifo_is_refused_without_blocking(self):
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        mesh = self.write("t.obj", tetra_obj())
        out = self.path("out.3mf")
        self.assertEqual(run("convert", mesh, out).returncode, 0)
        cases = [
            ["convert", fifo, self.path("new.3mf")],
            ["convert", mesh, self.path("new.3mf"), "--payload-file", fifo],
            ["convert", mesh, self.path("new.3mf"), "--payload", "p", "--key-file", fifo],
            ["detect", fifo],
            ["detect", out, "--key-file", fifo],
        ]
        for args in cases:
            with self.subTest(" ".join(args[:1] + args[2:])):
                # Blocking would wait for a writer that never comes: the timeout fails the test.
                result = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, 2)
                self.assertIn("fifo: is not a regular file", result.stderr)
                self.assertFalse(os.path.exists(self.path("new.3mf")))

    def test_detect_fails_when_its_report_cannot_be_written(self):
        with_payload = self.path("p.3mf")
        without = self.path("plain.3mf")
        self.assertEqual(run("convert", self.example_mesh(), with_payload, "--payload", "x").returncode, 0)
        self.assertEqual(run("convert", self.example_mesh(), without).returncode, 0)
        for package in (with_payload, without):
            with self.subTest(os.path.basename(package)), open("/dev/full", "w") as full:
                result = subprocess.run([TOOL, "detect", package], stdout=full,
                                        stderr=subprocess.PIPE, text=True)
                self.assertEqual(result.returncode, 2)
                self.assertIn("cannot write to standard output: No space left on device",
                              result.stderr)

    def test_full_disk_leaves_the_old_file(self):
        mesh = self.example_mesh("torus.stl")
        package = self.path("torus.3mf")
        self.assertEqual(run("convert", mesh, package).returncode, 0)
        key = self.write("key", b"k")
        cases = [(["example-mesh"], "old.stl", "cannot write {}: File too large"),
                 (["convert", mesh], "old.3mf", "Failed to write to 3MF file {}: File too large"),
                 (["mark", package, "--payload", "p", "--key-file", key], "old.3mf",
                  "Failed to write to 3MF file {}: File too large")]
        for args, name, message in cases:
            with self.subTest(args[0]):
                target = self.write(name, b"previous contents")
                os.chmod(target, 0o600)
                before = sorted(os.listdir(self.dir))
                result = subprocess.run([TOOL, *args[:2], target, *args[2:]], capture_output=True,
                                        text=True, preexec_fn=small_file_limit)
                self.assertEqual(result.returncode, 2)
                self.assertIn("ovelund-3mf: error: " + message.format(target), result.stderr)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"previous contents")
                self.assertEqual(sorted(os.listdir(self.dir)), before, "no temporary file left")
                # Without the limit the same command replaces the file and keeps its mode.
                self.assertEqual(run(*args[:2], target, *args[2:]).returncode, 0)
                self.assertEqual(os.stat(target).st_mode & 0o777, 0o600)
                self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_usage_errors(self):
        mesh = self.write("t.obj", tetra_obj())
        out = self.path("out.3mf")
        cases = [
            ([], "Usage: ovelund-3mf COMMAND"),
            (["frobnicate"], "unknown command 'frobnicate'"),
            (["convert", mesh], "expected INPUT... and OUTPUT.3mf, got 1 file names"),
            (["convert", mesh, out, "--key", "secret"], "never taken from the command line"),
            (["convert", mesh, out, "--key=secret"], "never taken from the command line"),
            (["convert", mesh, out, "--frobnicate"], "unknown option '--frobnicate'"),
            (["convert", mesh, out, "--unit", "parsec"], "--unit must be um, mm, cm, in, ft or m"),
            (["convert", mesh, out, "--precision", "0"], "--precision needs a whole number from 1 to 9"),
            (["convert", mesh, out, "--level", "x"], "--level needs a whole number from 0 to 9"),
            (["convert", mesh, out, "--store", "--level", "3"], "either --store or --level"),
            (["convert", mesh, out, "--merge-objects"], "--merge-objects needs --production"),
            (["convert", mesh, out, "--payload", "a", "--repetition", "2"], "must be 1, 3 or 5"),
            (["convert", mesh, out, "--key-file", mesh], "need --payload or --payload-file"),
            (["convert", mesh, out, "--payload", ""], "the watermark payload is empty"),
            (["convert", mesh, out, "--payload", "a", "--payload-file", mesh], "not both"),
            (["convert", mesh, out, "--payload", "a", "--payload", "b"], "given twice"),
            (["convert", mesh, out, "--name"], "option '--name' needs a value"),
            (["convert", mesh, out, "--payload", "a", "--key-file", self.write("empty", b"")],
             "the key file is empty"),
            (["detect"], "expected one FILE, got 0"),
            (["convert", mesh, out, "--payload", "a", "--anchor", "vertex"],
             "--anchor must be index or geometry, got 'vertex'"),
            (["convert", mesh, out, "--anchor", "index"], "need --payload or --payload-file"),
            (["detect", out, "--key", "k"], "never taken from the command line"),
            (["example-mesh", self.path("x.stl"), "--rings", "2"], "--rings needs a whole number"),
            (["convert", mesh, out, "--thumbnail-size", "0"],
             "--thumbnail-size needs a whole number from 1 to 4096, got '0'"),
            (["convert", mesh, out, "--thumbnail-size", "4097"],
             "--thumbnail-size needs a whole number from 1 to 4096, got '4097'"),
            (["convert", mesh, out, "--no-thumbnail", "--thumbnail-size", "64"],
             "either --no-thumbnail or --thumbnail-size"),
        ]
        for args, message in cases:
            with self.subTest(" ".join(args)):
                result = run(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out))

    def test_help_for_every_command(self):
        for args in (["--help"], ["-h"], ["convert", "--help"], ["detect", "-h"],
                     ["example-mesh", "--help"], ["render", "--help"]):
            with self.subTest(" ".join(args)):
                result = run(*args)
                self.assertEqual(result.returncode, 0)
                self.assertTrue(result.stdout.startswith("Usage: ovelund-3mf"), result.stdout)
        self.assertIn("--key-file", run("convert", "--help").stdout)
        self.assertIn("--no-thumbnail", run("convert", "--help").stdout)
        self.assertIn("render INPUT OUT.png", run("--help").stdout)
        self.assertIn("Exit status: 0", run("detect", "--help").stdout)


class BatchDetect(ToolTest):
    """detect over many files: walked directories, lists on standard input,
    threads, JSON lines, and files that are broken or hostile."""

    # A name that JSON must escape and a terminal must not take as commands:
    # a quote, a backslash, a newline, a tab, an escape, a byte that is no
    # UTF-8, and a letter that is.
    ODD_NAME = b'odd "q" \\ \n\t\x1b[2J \xff \xc3\xa9.3mf'

    def setUp(self):
        super().setUp()
        self.key = self.write("key", b"seller")
        torus = self.example_mesh()
        tree = self.path("tree")
        for folder in ("tree/deep/sub", "tree/broken", "tree/empty"):
            os.makedirs(self.path(folder))
        self.convert(torus, "tree/marked.3mf", "--payload", "lot 1", "--key-file", self.key)
        self.convert(torus, "tree/deep/sub/Binary.3MF", "--payload-file",
                     self.write("payload.bin", b"\x00\xffab"), "--key-file", self.key)
        self.convert(torus, "tree/deep/other-key.3mf", "--payload", "x", "--key-file",
                     self.write("other.key", b"another"))
        self.convert(torus, "tree/plain.3mf")
        shutil.copy(torus, self.path("tree/deep/torus.STL"))
        with open(self.path("tree/marked.3mf"), "rb") as f:
            marked = f.read()
        self.write("tree/broken/cut.3mf", marked[:len(marked) // 2])
        self.write("tree/broken/garbage.ply", bytes(range(256)) * 4)
        self.write("tree/broken/empty.obj", b"")
        self.write("tree/notes.txt", b"not read in a walk")
        self.write("tree/deep/.hidden.stl", b"solid x\nendsolid x\n")
        os.mkfifo(self.path("tree/pipe.stl"))
        os.symlink("deep", self.path("tree/deep-link"))          # not followed
        os.symlink(".", self.path("tree/deep/sub/loop"))          # nor is a loop
        os.symlink("../marked.3mf", self.path("tree/deep/marked-link.3mf"))  # read
        with open(os.path.join(os.fsencode(tree), self.ODD_NAME), "wb") as f:
            f.write(marked)
        self.tree = tree

    def convert(self, mesh, name, *options):
        result = run("convert", mesh, self.path(name), *options)
        self.assertEqual(result.returncode, 0, result.stderr)

    def run_bytes(self, *args, stdin=b""):
        """The tool's exit status, standard output as bytes, standard error as text."""
        done = subprocess.run([TOOL, "detect", "--key-file", self.key, *args], input=stdin,
                              capture_output=True, timeout=120)
        return done.returncode, done.stdout, done.stderr.decode(errors="replace")

    def expected_walk(self):
        """The tree's records in walk order: path, marker, payload, base64,
        truncated, anchor, and a piece of the error (None: no error)."""
        t = self.tree + "/"
        lot = ("lot 1", "bG90IDE=", False, "geometry")
        none = (None, None, None, None)
        return [
            (t + "broken/cut.3mf", True, *none, None),
            (t + "broken/empty.obj", None, *none, "empty.obj: no triangles found"),
            (t + "broken/garbage.ply", None, *none, "garbage.ply:1: not a PLY file"),
            (t + "deep/.hidden.stl", None, *none, ".hidden.stl: no triangles found"),
            (t + "deep/marked-link.3mf", True, *lot, None),
            (t + "deep/other-key.3mf", True, *none, None),
            (t + "deep/sub/Binary.3MF", True, None, "AP9hYg==", False, "geometry", None),
            (t + "deep/torus.STL", False, *none, None),
            (t + "marked.3mf", True, *lot, None),
            (os.fsdecode(os.fsencode(t) + self.ODD_NAME), True, *lot, None),
            (t + "plain.3mf", True, *none, None),
        ]

    def assertRecords(self, output, expected):
        lines = output.decode().splitlines()
        self.assertEqual(len(lines), len(expected), output)
        fields = ["path", "marker", "payload", "payload_base64", "truncated", "anchor"]
        for line, want in zip(lines, expected):
            record = json.loads(line)
            with self.subTest(os.path.basename(want[0])):
                self.assertEqual(list(record), fields + ["error"])
                self.assertEqual([record[f] for f in fields], list(want[:6]))
                if want[6] is None:
                    self.assertIsNone(record["error"])
                else:
                    self.assertIn(want[6], record["error"])

    def test_walked_tree_as_json_lines_in_the_same_order_for_any_jobs(self):
        outputs = set()
        for jobs in ("1", "2", "7"):
            with self.subTest(jobs=jobs):
                status, out, err = self.run_bytes(self.tree, "--json", "-j", jobs)
                self.assertEqual((status, err), (0, ""))
                self.assertRecords(out, self.expected_walk())
                outputs.add(out)
        self.assertEqual(len(outputs), 1, "the order depends on the number of jobs")

    def test_json_path_gives_back_the_bytes_of_an_odd_name(self):
        status, out, _ = self.run_bytes(self.tree, "--json")
        self.assertEqual(status, 0)
        line = next(l for l in out.splitlines() if b'odd \\"q\\"' in l)
        # Escapes for what JSON or a terminal cannot take; UTF-8 as it is.
        self.assertIn(b'/odd \\"q\\" \\\\ \\n\\t\\u001b[2J \\udcff \xc3\xa9.3mf"', line)
        path = json.loads(line)["path"]
        self.assertEqual(os.fsencode(path), os.fsencode(self.tree) + b"/" + self.ODD_NAME)
        with open(path, "rb") as f:  # a path Python opens as it is
            self.assertTrue(zipfile.is_zipfile(f))
        # Every byte a name can hold, each on its own (no two form UTF-8), and
        # characters that turn text around or hide, which stay escaped.
        folder = os.fsencode(self.path("names"))
        os.makedirs(folder)
        names = [bytes(b for b in range(1, 128) if b != ord("/")) + b".stl",
                 bytes(range(128, 256)) + b".stl",
                 "\u202eevil\u200b\U000e0041.ply".encode()]
        for name in names:
            shutil.copy(self.path("tree/deep/torus.STL"), os.path.join(folder, name))
        status, out, _ = self.run_bytes(folder, "--json")
        self.assertEqual(status, 1)
        self.assertTrue(out.isascii(), out)
        self.assertIn(b"\\u202eevil\\u200b\\udb40\\udc41.ply", out)
        paths = [os.fsencode(json.loads(line)["path"]) for line in out.splitlines()]
        self.assertEqual(sorted(paths), sorted(os.path.join(folder, n) for n in names))

    def test_named_files_are_read_whatever_their_name_or_kind(self):
        named = [
            (self.path("tree/notes.txt"), "notes.txt: not a 3MF package nor"),
            (self.path("tree/pipe.stl"), "pipe.stl: is not a regular file"),
            (self.path("missing.3mf"), "missing.3mf: cannot open: No such file or directory"),
        ]
        renamed = self.path("package.bin")
        shutil.copy(self.path("tree/plain.3mf"), renamed)
        # Blocking on the FIFO would wait for a writer: the timeout fails the test.
        status, out, _ = self.run_bytes(*[p for p, _ in named], renamed, self.tree + "/deep/sub",
                                        "--json", "-j", "2")
        self.assertEqual(status, 0)
        none = (None, None, None, None)
        self.assertRecords(out, [(p, None, *none, e) for p, e in named] + [
            (renamed, True, *none, None),
            (self.tree + "/deep/sub/Binary.3MF", True, None, "AP9hYg==", False, "geometry", None)])

    def test_text_records_and_the_one_file_form(self):
        status, out, _ = self.run_bytes(self.path("tree/marked.3mf"), self.path("tree/broken"))
        self.assertEqual(status, 0)
        self.assertEqual(out.decode().split("\n\n"), [
            "file: %s\nmarker: present\npayload: present\npayload text: lot 1\n"
            "payload bytes: 5\ntruncated: no\nanchor: geometry" % self.path("tree/marked.3mf"),
            "file: %s/broken/cut.3mf\nmarker: present\npayload: absent" % self.tree,
            "file: {0}/broken/empty.obj\nerror: {0}/broken/empty.obj: no triangles found".format(self.tree),
            "file: {0}/broken/garbage.ply\nerror: {0}/broken/garbage.ply:1: not a PLY file: the "
            "first line is not 'ply'\n".format(self.tree)])
        # Control characters and bytes that are no UTF-8 are shown as \xNN.
        status, out, _ = self.run_bytes(os.fsencode(self.tree) + b"/" + self.ODD_NAME)
        self.assertEqual(out.splitlines()[:2], [
            b"marker: present", b"payload: present"], "one file: the one-file form")
        status, out, _ = self.run_bytes(os.fsencode(self.tree) + b"/" + self.ODD_NAME, "--json")
        self.assertEqual(json.loads(out)["payload"], "lot 1")
        status, out, _ = self.run_bytes(self.tree)
        self.assertIn(b"file: " + os.fsencode(self.tree) +
                      b'/odd "q" \\ \\x0a\\x09\\x1b[2J \\xff \xc3\xa9.3mf\nmarker: present\n', out)

    def test_paths_from_standard_input(self):
        listed = b"\n".join([os.fsencode(self.path("tree/plain.3mf")), b"",
                             os.fsencode(self.path("tree/deep/sub")),
                             os.fsencode(self.path("nothing here.stl"))]) + b"\n"
        status, out, _ = self.run_bytes(self.path("tree/marked.3mf"), "-",
                                        self.path("tree/deep/torus.STL"), "--json", stdin=listed)
        self.assertEqual(status, 0)
        none = (None, None, None, None)
        self.assertRecords(out, [
            (self.path("tree/marked.3mf"), True, "lot 1", "bG90IDE=", False, "geometry", None),
            (self.path("tree/plain.3mf"), True, *none, None),
            (self.tree + "/deep/sub/Binary.3MF", True, None, "AP9hYg==", False, "geometry", None),
            (self.path("nothing here.stl"), None, *none, "cannot open: No such file"),
            (self.path("tree/deep/torus.STL"), False, *none, None)])
        # A last line without its newline, and "-" alone.
        status, out, _ = self.run_bytes("-", "--json", stdin=os.fsencode(self.path("tree/plain.3mf")))
        self.assertEqual(status, 1)
        self.assertRecords(out, [(self.path("tree/plain.3mf"), True, *none, None)])

    def test_exit_status_tells_whether_any_payload_was_found(self):
        cases = [
            ([self.path("tree/plain.3mf"), self.path("tree/broken")], 1),
            ([self.path("tree/empty")], 1),
            ([self.path("tree/broken"), self.path("tree/deep/sub")], 0),
            (["--json", self.path("tree/plain.3mf")], 1),
            (["--json", self.path("missing.3mf")], 1),
        ]
        for args, expected in cases:
            with self.subTest(" ".join(os.path.basename(a) for a in args)):
                status, out, err = self.run_bytes(*args)
                self.assertEqual(status, expected, err)
                self.assertEqual(err, "")
        status, out, _ = self.run_bytes(self.path("tree/empty"))
        self.assertEqual(out, b"", "an empty directory gives no record")

    def test_usage_errors(self):
        cases = [
            (["-j", "0", self.tree], "-j needs a whole number from 1 to 1024, got '0'"),
            (["-j", "abc", self.tree], "-j needs a whole number from 1 to 1024, got 'abc'"),
            (["-j0", self.tree], "-j needs a whole number from 1 to 1024, got '0'"),
            (["--jobs", "-3", self.tree], "--jobs needs a whole number"),
            (["-j", "2", "--jobs", "2", self.tree], "either -j or --jobs"),
            ([self.tree, "-j"], "option '-j' needs a value"),
            (["--json"], "expected one FILE, got 0"),
            (["-", self.tree, "-"], "'-' given twice"),
            (["--json=yes", self.tree], "option '--json' takes no value"),
        ]
        for args, message in cases:
            with self.subTest(" ".join(args)):
                status, out, err = self.run_bytes(*args)
                self.assertEqual(status, 2, err)
                self.assertIn(message, err)
                self.assertEqual(out, b"")
        # -j with its value joined is taken as well, but not in another option's value.
        status, out, _ = self.run_bytes("-j3", self.path("tree/marked.3mf"), self.tree + "/empty")
        self.assertEqual(status, 0)
        self.write("-jkey", b"seller")
        done = subprocess.run([TOOL, "detect", "--json", self.path("tree/marked.3mf"),
                               "--key-file", "-jkey"], cwd=self.dir, capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(json.loads(done.stdout)["payload"], "lot 1")

    def test_failed_output_stops_with_status_2(self):
        with open("/dev/full", "w") as full:
            done = subprocess.run([TOOL, "detect", self.tree, "--json", "--key-file", self.key],
                                  stdout=full, stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertIn("cannot write to standard output: No space left on device", done.stderr)

    def peak_memory_kib(self, *args):
        """The largest resident set of one detect run, measured in a process of its own."""
        probe = ("import resource, subprocess, sys; "
                 "subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=False); "
                 "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
        # Under AddressSanitizer freed blocks wait in a quarantine, which
        # would count as held: none here, so memory is reused as without it.
        options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
        done = subprocess.run([sys.executable, "-c", probe, TOOL, "detect", *args],
                              capture_output=True, text=True, timeout=300,
                              env=dict(os.environ, ASAN_OPTIONS=options))
        return int(done.stdout)

    def test_memory_holds_one_file_per_thread(self):
        big = self.example_mesh("big.stl", "--rings", "600", "--sides", "300")  # 18 MB
        folder = self.path("big-copies")
        os.makedirs(folder)
        for i in range(12):
            os.link(big, os.path.join(folder, "copy-%02d.stl" % i))
        one = self.peak_memory_kib(big)
        for jobs in (1, 2):
            with self.subTest(jobs=jobs):
                many = self.peak_memory_kib(folder, "--json", "-j", str(jobs))
                # Twelve files held at once would take over ten times one file's bytes.
                self.assertLess(many, one * (jobs + 0.5), (one, many))

    def test_order_holds_over_many_files_of_unequal_size(self):
        # Large files first and between small ones: later files finish first.
        big = self.example_mesh("big.stl", "--rings", "300", "--sides", "200")
        small = self.path("tree/plain.3mf")
        folder = self.path("many")
        os.makedirs(folder)
        for i in range(60):
            shutil.copy(big if i % 15 == 0 else small, os.path.join(folder, "f%03d.%s" % (
                i, "stl" if i % 15 == 0 else "3mf")))
        names = sorted(os.listdir(folder))
        for jobs in ("1", "3"):
            with self.subTest(jobs=jobs):
                status, out, _ = self.run_bytes(folder, "--json", "-j", jobs)
                self.assertEqual(status, 1)
                paths = [json.loads(line)["path"] for line in out.splitlines()]
                self.assertEqual(paths, [os.path.join(folder, n) for n in names])


class LongConversion(ToolTest):
    """A mesh large enough that writing takes a noticeable time."""

    def big_mesh(self):
        if os.path.exists(self.path("big.stl")):
            return self.path("big.stl")
        return self.example_mesh("big.stl", "--rings", "1000", "--sides", "400")  # 800,000

    def read_terminal(self, *args):
        """Runs the tool with standard error on a terminal; returns what it showed."""
        master, slave = pty.openpty()
        process = subprocess.Popen([TOOL, *args], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        shown = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal closes when the tool exits
                break
            if not chunk:
                break
            shown += chunk
        os.close(master)
        self.assertEqual(process.wait(), 0)
        self.assertEqual(process.stdout.read(), b"")
        process.stdout.close()
        return shown.decode()

    def test_terminal_shows_a_summary(self):
        text = self.read_terminal("convert", self.big_mesh(), self.path("big.3mf"))
        self.assertRegex(text, r"ovelund-3mf: wrote \S*big\.3mf: 800000 triangles, 400000 vertices, "
                               r"[\d.]+ (MB|kB), [\d.]+ s\r?\n")

    def test_progress_option_draws_from_the_start(self):
        mesh = self.write("t.obj", tetra_obj())
        on_terminal = self.read_terminal("convert", mesh, self.path("a.3mf"), "--progress")
        on_pipe = subprocess.run([TOOL, "convert", mesh, self.path("b.3mf"), "--progress"],
                                 capture_output=True)  # bytes: keep the carriage returns
        self.assertEqual(on_pipe.returncode, 0, on_pipe.stderr)
        for text in (on_terminal, on_pipe.stderr.decode()):
            # The write's last step is always drawn, then the line is cleared.
            self.assertIn("\rovelund-3mf: writing  100%\x1b[K", text)
            self.assertIn("\r\x1b[K", text)
            self.assertRegex(text, r"ovelund-3mf: wrote \S*\.3mf: 4 triangles, 4 vertices, ")

    def test_colours_are_kept_and_go_to_prusaslicer(self):
        ply = self.write("painted.ply", coloured_tetra_ply())
        for extra, prusa in (([], True), (["--slicer-colors", "none"], False)):
            with self.subTest(extra):
                out = self.path("painted.3mf")
                result = run("convert", ply, out, "--progress", *extra)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("4 triangles, 4 vertices, face colours, ", result.stderr)
                text = model_xml(out)
                self.assertIn('<m:color color="#FF0000FF"/>', text)
                self.assertIn('<m:color color="#0000FFFF"/>', text)
                self.assertEqual(text.count('slic3rpe:mmu_segmentation="8"'), 1 if prusa else 0)
                with zipfile.ZipFile(out) as z:
                    self.assertEqual("Metadata/Slic3r_PE_model.config" in z.namelist(), prusa)
        result = run("convert", ply, self.path("x.3mf"), "--slicer-colors", "bambu")
        self.assertEqual(result.returncode, 2)
        self.assertIn("--slicer-colors must be prusa or none, got 'bambu'", result.stderr)
        result = run("convert", ply, self.path("p.3mf"), "--production")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("colour groups only", result.stderr)

    def test_several_inputs_and_obj_objects_become_objects(self):
        ply = self.write("painted.ply", coloured_tetra_ply())
        stl = self.write("plain.stl", tetra_stl_binary())
        obj = self.write("pair.obj", tetra_obj().replace(b"v 0 0 0", b"o first\nv 0 0 0") +
                         b"o second\n" + b"".join(b"v %g %g 20\n" % p[:2] for p in TETRA_POINTS) +
                         b"f -4 -3 -2\nf -4 -2 -1\n")
        out = self.path("all.3mf")
        result = run("convert", stl, ply, obj, out, "--progress")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(": 4 objects, 14 triangles, 16 vertices, face colours, ", result.stderr)
        names = re.findall(r'<object id="\d+" name="([^"]*)"', model_xml(out))
        self.assertEqual(names, ["plain", "painted", "first", "second"])
        self.assertEqual(model_xml(out).count("<item "), 4)
        result = run("convert", stl, ply, out, "--name", "x")
        self.assertEqual(result.returncode, 2)
        self.assertIn("--name names the object of a single input", result.stderr)

    def start_when_writing(self, out, command="convert", **popen):
        """Starts a long conversion (or marking) into `out`; returns once its temporary file exists."""
        source = self.big_mesh() if command == "convert" else self.big_package()
        extra = [] if command == "convert" else ["--payload", "p", "--key-file", self.write("key", b"k")]
        process = subprocess.Popen([TOOL, command, source, out, *extra],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **popen)
        deadline = time.monotonic() + 120
        while not any(".tmp-" in f for f in os.listdir(self.dir)):
            self.assertIsNone(process.poll(), "finished before the signal could be sent")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.005)
        return process

    def big_package(self):
        package = self.path("big-source.3mf")
        if not os.path.exists(package):
            self.assertEqual(run("convert", self.big_mesh(), package).returncode, 0)
        return package

    def test_interrupted_write_leaves_the_old_file(self):
        out = self.path("big.3mf")
        self.big_package()
        self.write("key", b"k")
        self.write("big.3mf", b"previous package")
        before = sorted(os.listdir(self.dir))
        for command in ("convert", "mark"):
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(command=command, signal=signal.Signals(sig).name):
                    process = self.start_when_writing(out, command)
                    process.send_signal(sig)
                    self.assertEqual(process.wait(), -sig)
                    self.assertEqual(sorted(os.listdir(self.dir)), before)
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), b"previous package")

    def freeze_once_catching(self, process, sig):
        """Stops `process` (SIGSTOP) as soon as it has a handler for `sig`.

        The tool installs its handlers once the input is read; a stopped
        process cannot finish, so the signal sent next always arrives while
        the work is under way, however fast the machine is.
        """
        deadline = time.monotonic() + 120
        while True:
            self.assertIsNone(process.poll(), "finished before its handlers were installed")
            with open(f"/proc/{process.pid}/status") as f:
                caught = int(next(line for line in f if line.startswith("SigCgt:")).split()[1], 16)
            if caught & (1 << (sig - 1)):
                break
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.001)
        process.send_signal(signal.SIGSTOP)

    def test_interrupted_render_leaves_the_old_picture(self):
        mesh = self.big_mesh()
        target = self.write("big.png", b"previous picture")
        before = sorted(os.listdir(self.dir))
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal.Signals(sig).name):
                # Drawing 800,000 triangles at 4096 x 4096 takes long enough
                # for the process to be frozen while it draws.
                process = subprocess.Popen([TOOL, "render", mesh, target, "--size", "4096"],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.freeze_once_catching(process, sig)
                self.assertIsNone(process.poll(), "finished before the signal could be sent")
                process.send_signal(sig)
                process.send_signal(signal.SIGCONT)
                self.assertEqual(process.wait(), -sig)
                self.assertEqual(sorted(os.listdir(self.dir)), before)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"previous picture")

    def test_signal_ignored_at_start_stays_ignored(self):
        # As under nohup (SIGHUP) or in a background job of a script (SIGINT).
        out = self.path("big.3mf")
        for sig in (signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal.Signals(sig).name):
                process = self.start_when_writing(
                    out, preexec_fn=lambda: signal.signal(sig, signal.SIG_IGN))
                process.send_signal(sig)
                self.assertEqual(process.wait(), 0)
                with zipfile.ZipFile(out) as z:
                    self.assertIsNone(z.testzip())
                self.assertEqual(sorted(os.listdir(self.dir)), ["big.3mf", "big.stl"])
                os.remove(out)


class Thumbnails(ToolTest):
    """The package thumbnail convert adds, and the render command."""

    THUMBNAIL_RELATIONSHIP = ('Target="/Metadata/thumbnail.png" Id="rel-thumb" Type="http://'
                              'schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail"')

    def thumbnail_of(self, package):
        """The thumbnail's bytes, or None; checks its relationship and content type go with it."""
        with zipfile.ZipFile(package) as z:
            rels = z.read("_rels/.rels").decode()
            types = z.read("[Content_Types].xml").decode()
            if "Metadata/thumbnail.png" not in z.namelist():
                self.assertNotIn("thumbnail", rels + types)
                return None
            self.assertIn(self.THUMBNAIL_RELATIONSHIP, rels)
            self.assertIn('<Override PartName="/Metadata/thumbnail.png" ContentType="image/png"/>', types)
            return z.read("Metadata/thumbnail.png")

    def test_convert_adds_a_thumbnail_unless_told_not_to(self):
        ply = self.write("painted.ply", coloured_tetra_ply())
        out = self.path("out.3mf")
        for options, size in (([], 256), (["--thumbnail-size", "64"], 64),
                              (["--thumbnail-size", "1"], 1), (["--no-thumbnail"], None)):
            with self.subTest(options):
                result = run("convert", ply, out, *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                png = self.thumbnail_of(out)
                if size is None:
                    self.assertIsNone(png)
                    continue
                self.assertEqual(png_size(png), (size, size))
        # The default picture is the one render draws of the same input.
        run("convert", ply, out)
        self.assertEqual(run("render", ply, self.path("same.png")).returncode, 0)
        with open(self.path("same.png"), "rb") as f:
            self.assertEqual(self.thumbnail_of(out), f.read())

    def render(self, source, *options, name="out.png"):
        result = run("render", source, self.path(name), *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout + result.stderr, "")
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_render_draws_each_format_at_the_size_asked(self):
        stl = self.write("t.stl", tetra_stl_binary())
        cases = [([], (256, 256)), (["--size", "100"], (100, 100)),
                 (["--width", "80", "--height", "40"], (80, 40)), (["--width", "30"], (30, 256)),
                 (["--width", "4096", "--height", "8", "--view", "top"], (4096, 8))]
        for options, size in cases:
            with self.subTest(options):
                png = self.render(stl, *options)
                self.assertEqual(png_size(png), size)
                self.assertEqual(png_pixels(png)[:2], size)
        views = {view: self.render(stl, "--size", "48", "--view", view, name=view + ".png")
                 for view in ("three-quarter", "top", "front")}
        self.assertEqual(views["three-quarter"], self.render(stl, "--size", "48"))
        self.assertEqual(len(set(views.values())), 3, "each view its own picture")

    def test_render_shows_the_inputs_colours(self):
        obj, mtl = obj_with_materials()
        self.write("two.mtl", mtl)
        inputs = [("t.stl", tetra_stl_binary(), {"grey"}),
                  ("painted.ply", coloured_tetra_ply(), {"red", "blue"}),
                  ("two.obj", obj, {"red", "green"})]
        for name, data, expected in inputs:
            with self.subTest(name):
                counts = opaque_colours(self.render(self.write(name, data), "--size", "64"))
                seen = {colour for colour, count in counts.items() if count >= 20}
                self.assertEqual(seen, expected, counts)

    def test_render_refuses_and_leaves_the_target_alone(self):
        stl = self.write("t.stl", tetra_stl_binary())
        package = self.path("t.3mf")
        self.assertEqual(run("convert", stl, package).returncode, 0)
        with open(package, "rb") as f:
            unnamed = self.write("package", f.read())
        broken = self.write("broken.3mf", b"PK\x03\x04 not really an archive")
        cases = [
            ([broken], 2, "broken.3mf"),
            ([stl, "--size", "0"], 2, "--size needs a whole number from 1 to 4096, got '0'"),
            ([stl, "--size", "4097"], 2, "--size needs a whole number from 1 to 4096, got '4097'"),
            ([stl, "--height", "5000"], 2, "--height needs a whole number from 1 to 4096"),
            ([stl, "--size", "9", "--width", "9"], 2, "either --size or --width and --height"),
            ([stl, "--view", "side"], 2, "--view must be three-quarter, top or front, got 'side'"),
            ([self.write("bad.stl", b"solid x\nfacet\n")], 2, "bad.stl:"),
        ]
        target = self.write("out.png", b"previous picture")
        before = sorted(os.listdir(self.dir))
        for args, status, message in cases:
            with self.subTest(args):
                result = run("render", args[0], target, *args[1:])
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"previous picture")
                self.assertEqual(sorted(os.listdir(self.dir)), before, "no temporary file left")
        result = run("render", stl)
        self.assertEqual(result.returncode, 2)
        self.assertIn("expected INPUT and OUTPUT.png, got 1 file names", result.stderr)
        result = run("convert", package, self.path("again.3mf"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("a 3MF package converts to a .stl, .obj or .ply file", result.stderr)
        result = run("convert", stl, unnamed, self.path("two.3mf"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("a 3MF package, which is read only as a single input", result.stderr)

    def test_render_writes_through_a_temporary_file(self):
        stl = self.write("t.stl", tetra_stl_binary())
        target = self.write("out.png", b"previous picture")
        os.chmod(target, 0o640)
        result = subprocess.run([TOOL, "render", stl, target, "--size", "2048"], capture_output=True,
                                text=True, preexec_fn=small_file_limit)
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot write %s: File too large" % target, result.stderr)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"previous picture")
        self.assertEqual(sorted(os.listdir(self.dir)), ["out.png", "t.stl"])
        self.render(stl)
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o640)


# A package as another tool might write it: object 1 a tetrahedron coloured
# red (its object colour) with one green face, object 2 placing it 20 along x;
# the build places object 2, and object 1 again 30 up.
PLACED_MODEL = """<?xml version="1.0" encoding="UTF-8"?>
<model unit="millimeter" xml:lang="en-US"
 xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02"
 xmlns:m="http://schemas.microsoft.com/3dmanufacturing/material/2015/02">
 <resources>
  <m:colorgroup id="3"><m:color color="#FF0000"/><m:color color="#00FF00"/></m:colorgroup>
  <object id="1" name="tetra" type="model" pid="3" pindex="0"><mesh>
   <vertices>%s</vertices>
   <triangles>%s</triangles>
  </mesh></object>
  <object id="2" name="placed" type="model"><components>
   <component objectid="1" transform="1 0 0 0 1 0 0 0 1 20 0 0"/>
  </components></object>
 </resources>
 <build>
  <item objectid="2"/>
  <item objectid="1" transform="1 0 0 0 1 0 0 0 1 0 0 30"/>
 </build>
</model>
""" % ("".join('<vertex x="%g" y="%g" z="%g"/>' % p for p in TETRA_POINTS),
       "".join('<triangle v1="%d" v2="%d" v3="%d"%s/>' % (*f, ' p1="1"' if k == 2 else "")
               for k, f in enumerate(TETRA_FACES)))
PLACED_BOUNDS = ((0, 0, 0), (30, 10, 40))


def package_of(model):
    """A minimal 3MF package around the model text."""
    import io
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/'
                   'package/2006/content-types"><Default Extension="rels" ContentType="application/'
                   'vnd.openxmlformats-package.relationships+xml"/><Default Extension="model" '
                   'ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.'
                   'openxmlformats.org/package/2006/relationships"><Relationship Target="/3D/3dmodel.model" '
                   'Id="rel0" Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/>'
                   '</Relationships>')
        z.writestr("3D/3dmodel.model", model)
    return out.getvalue()


def model_bounds(xml):
    points = [tuple(float(v) for v in m) for m in
              re.findall(r'<vertex x="([^"]+)" y="([^"]+)" z="([^"]+)"', xml)]
    return tuple(min(p[k] for p in points) for k in range(3)), tuple(max(p[k] for p in points) for k in range(3))


def mesh_triangles_and_bounds(data, kind):
    """Triangle count and bounds of the binary STL, OBJ or binary PLY the tool writes."""
    if kind == "stl":
        count = struct.unpack("<I", data[80:84])[0]
        points = [struct.unpack("<3f", data[84 + 50 * t + 12 + 12 * k:84 + 50 * t + 24 + 12 * k])
                  for t in range(count) for k in range(3)]
    elif kind == "obj":
        lines = data.decode().splitlines()
        count = sum(line.startswith("f ") for line in lines)
        points = [tuple(map(float, line.split()[1:4])) for line in lines if line.startswith("v ")]
    else:
        header, body = data.split(b"end_header\n", 1)
        vertices = int(re.search(rb"element vertex (\d+)", header).group(1))
        count = int(re.search(rb"element face (\d+)", header).group(1))
        points = [struct.unpack("<3f", body[12 * i:12 * i + 12]) for i in range(vertices)]
    return count, (tuple(min(p[k] for p in points) for k in range(3)),
                   tuple(max(p[k] for p in points) for k in range(3)))


class Packages(ToolTest):
    """3MF packages as input: convert to meshes, render and info."""

    def placed(self):
        return self.write("placed.3mf", package_of(PLACED_MODEL))

    def test_convert_places_the_build_and_converts_back(self):
        package = self.placed()
        for kind in ("stl", "obj", "ply"):
            with self.subTest(kind):
                out = self.path("placed." + kind)
                result = run("convert", package, out)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                with open(out, "rb") as f:
                    count, bounds = mesh_triangles_and_bounds(f.read(), kind)
                self.assertEqual((count, bounds), (8, PLACED_BOUNDS))
                back = self.path("back-%s.3mf" % kind)
                self.assertEqual(run("convert", out, back).returncode, 0)
                xml = model_xml(back)
                self.assertEqual(xml.count("<triangle "), 8)
                self.assertEqual(model_bounds(xml), PLACED_BOUNDS)
        with open(self.path("placed.obj")) as f:
            groups = [line for line in f.read().splitlines() if line.startswith("o ")]
        self.assertEqual(groups, ["o tetra", "o tetra"])

    def test_colours_reach_ply_and_obj(self):
        package = self.placed()
        run("convert", package, self.path("placed.ply"))
        with open(self.path("placed.ply"), "rb") as f:
            header, body = f.read().split(b"end_header\n", 1)
        self.assertIn(b"property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n", header)
        faces = body[4 * 12 * 2:]
        colours = [tuple(faces[17 * t + 13:17 * t + 17]) for t in range(8)]
        red, green = (255, 0, 0, 255), (0, 255, 0, 255)
        self.assertEqual(colours, [red, red, green, red] * 2)
        self.assertEqual(run("convert", package, self.path("placed.obj")).returncode, 0)
        with open(self.path("placed.mtl")) as f:
            mtl = f.read()
        self.assertIn("newmtl cFF0000FF\nKd 1 0 0\nd 1\n", mtl)
        self.assertIn("newmtl c00FF00FF\nKd 0 1 0\nd 1\n", mtl)
        # Read back as convert reads OBJ materials: the colours come back.
        back = self.path("back.3mf")
        self.assertEqual(run("convert", self.path("placed.obj"), back, "--slicer-colors", "none").returncode, 0)
        xml = model_xml(back)
        self.assertIn("#FF0000", xml)
        self.assertIn("#00FF00", xml)
        plain = self.write("t.stl", tetra_stl_binary())
        self.assertEqual(run("convert", plain, self.path("t.3mf")).returncode, 0)
        self.assertEqual(run("convert", self.path("t.3mf"), self.path("t.obj")).returncode, 0)
        self.assertFalse(os.path.exists(self.path("t.mtl")), "no MTL without colours")

    def test_render_of_a_package_is_the_render_of_its_mesh(self):
        stl = self.write("t.stl", tetra_stl_binary())
        package = self.path("t.3mf")
        self.assertEqual(run("convert", stl, package).returncode, 0)
        for options in ([], ["--size", "64", "--view", "top"]):
            with self.subTest(options):
                self.assertEqual(run("render", package, self.path("a.png"), *options).returncode, 0)
                self.assertEqual(run("render", stl, self.path("b.png"), *options).returncode, 0)
                with open(self.path("a.png"), "rb") as a, open(self.path("b.png"), "rb") as b:
                    self.assertEqual(a.read(), b.read())
        with zipfile.ZipFile(package) as z:
            thumbnail = z.read("Metadata/thumbnail.png")
        with open(self.path("a.png"), "rb") as f:
            self.assertNotEqual(f.read(), thumbnail)
        run("render", package, self.path("a.png"))
        with open(self.path("a.png"), "rb") as f:
            self.assertEqual(f.read(), thumbnail, "the default render is the thumbnail convert stored")
        counts = opaque_colours(self.render_bytes(self.placed()))
        self.assertGreater(counts["red"], 20)
        self.assertEqual(counts["grey"], 0)

    def render_bytes(self, source):
        self.assertEqual(run("render", source, self.path("r.png"), "--size", "64").returncode, 0)
        with open(self.path("r.png"), "rb") as f:
            return f.read()

    def test_info_describes_the_package(self):
        result = run("info", self.placed())
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout, "\n".join([
            "unit: millimeter",
            "language: en-US",
            "objects: 2",
            'object 1: name "tetra", type model, 4 triangles, 4 vertices',
            'object 2: name "placed", type model, 1 components (objects 1)',
            "build items: 2",
            "item: object 2, transform identity",
            "item: object 1, transform 1 0 0 0 1 0 0 0 1 0 0 30",
            "colours 3: #FF0000 #00FF00",
            "thumbnail: absent",
            "marker: absent",
            "payload: absent",
        ]) + "\n")
        torus = self.example_mesh()
        key = self.write("secret.key", b"secret")
        marked = self.path("marked.3mf")
        result = run("convert", torus, marked, "--payload", "lot 42", "--key-file", key, "--anchor", "index",
                     "--thumbnail-size", "96")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = run("info", marked, "--key-file", key).stdout.splitlines()
        self.assertIn('object 1: name "torus", type model, 2304 triangles, 1152 vertices', lines)
        detect = run("detect", marked, "--key-file", key).stdout.splitlines()
        self.assertIn("payload text: lot 42", detect)
        self.assertEqual(lines[-len(detect):], detect)
        self.assertRegex(lines[-len(detect) - 1], r"^thumbnail: image/png, \d+ bytes, 96 x 96$")
        self.assertIn("payload: absent", run("info", marked).stdout)

    def test_info_shows_language_metadata_and_part_numbers(self):
        model = (PLACED_MODEL.replace('xml:lang="en-US"', 'xml:lang="de-DE"')
                 .replace(" <resources>", ' <metadata name="Title">Box &amp; lid</metadata>\n'
                          ' <metadata name="Designer" type="xs:string">Ana</metadata>\n'
                          ' <metadata name="Description">two\nlines</metadata>\n <resources>')
                 .replace('name="tetra" type="model"', 'name="tetra" type="model" partnumber="T-1"')
                 .replace('<item objectid="2"/>', '<item objectid="2" partnumber="set 7"/>'))
        result = run("info", self.write("described.3mf", package_of(model)))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        lines = result.stdout.splitlines()
        self.assertEqual(lines[:6], [
            "unit: millimeter",
            "language: de-DE",
            'metadata Title: "Box & lid"',
            'metadata Designer: "Ana", type xs:string',
            'metadata Description: "two\\x0alines"',
            "objects: 2",
        ])
        self.assertIn('object 1: name "tetra", type model, partnumber "T-1", 4 triangles, 4 vertices', lines)
        self.assertIn('object 2: name "placed", type model, 1 components (objects 1)', lines)
        self.assertIn("item: object 2, transform identity, partnumber \"set 7\"", lines)
        self.assertIn("item: object 1, transform 1 0 0 0 1 0 0 0 1 0 0 30", lines)
        # A model without xml:lang has no language line.
        result = run("info", self.write("unnamed.3mf", package_of(PLACED_MODEL.replace(' xml:lang="en-US"', ""))))
        self.assertEqual(result.stdout.splitlines()[:2], ["unit: millimeter", "objects: 2"])

    def test_errors_exit_2_and_leave_targets_alone(self):
        package = self.placed()
        broken = self.write("broken.3mf", package_of(PLACED_MODEL.replace('objectid="1" transform', 'objectid="9" transform')))
        no_build = re.sub(r"<build>.*</build>", "<build/>", PLACED_MODEL, flags=re.S)
        unbuilt = self.write("unbuilt.3mf", package_of(no_build))
        cases = [
            (["convert", unbuilt, "{}out.stl"], "unbuilt.3mf: the package has no build items"),
            (["convert", unbuilt, "{}out.obj"], "unbuilt.3mf: the package has no build items"),
            (["render", unbuilt, "{}out.png"], "unbuilt.3mf: the package has no build items"),
            (["convert", package, "{}out.txt"], "a 3MF package converts to a .stl, .obj or .ply file"),
            (["convert", package, "{}out.stl", "--unit", "inch"], "no option applies to a 3MF package input"),
            (["convert", broken, "{}out.stl"], "9"),
            (["convert", broken, "{}out.ply"], "9"),
            (["render", broken, "{}out.png"], "9"),
            (["info", broken], "9"),
            (["info", package, "--key-file", self.path("missing.key")], "missing.key"),
            (["info", package, package], "expected one IN.3mf, got 2 file names"),
        ]
        for name in ("out.txt", "out.stl", "out.ply", "out.png"):
            self.write(name, b"previous")
        before = sorted(os.listdir(self.dir))
        for args, message in cases:
            with self.subTest(args):
                result = run(*[a.format(self.dir + os.sep) for a in args])
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), before, "no file made or left")
                for name in ("out.txt", "out.stl", "out.ply", "out.png"):
                    with open(self.path(name), "rb") as f:
                        self.assertEqual(f.read(), b"previous")
        result = run("info", unbuilt)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("build items: 0\n", result.stdout)
        result = subprocess.run([TOOL, "convert", package, self.path("out.stl")], capture_output=True,
                                text=True, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))
                                or signal.signal(signal.SIGXFSZ, signal.SIG_IGN))
        self.assertEqual(result.returncode, 2)
        self.assertIn("File too large", result.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), before)


def main():
    global TOOL, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    args, rest = parser.parse_known_args()
    TOOL = os.path.abspath(args.tool)
    WORK = os.path.abspath(args.work)
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
