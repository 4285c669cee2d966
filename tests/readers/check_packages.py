#!/usr/bin/env python3
"""Reads the packages of write_samples with independent readers.

Each package must open with Python's zipfile (and pass testzip), pass
`unzip -t`, hold exactly the expected entries, parse as namespace-aware XML,
keep its OPC relationships and content types consistent, carry the model
content that write_samples put in, and validate against the 3MF core schema
with xmllint.

The schemas are test data of the repository and must be there. The
command-line tools may be missing on a developer machine; their checks are
then skipped with a message. When the environment variable CI is "true" they
are required.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

CORE = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02"
PROD = "http://schemas.microsoft.com/3dmanufacturing/production/2015/06"
MAT = "http://schemas.microsoft.com/3dmanufacturing/material/2015/02"
RELS = "http://schemas.openxmlformats.org/package/2006/relationships"
TYPES = "http://schemas.openxmlformats.org/package/2006/content-types"
MODEL_TYPE = "application/vnd.ms-package.3dmanufacturing-3dmodel+xml"
RELS_TYPE = "application/vnd.openxmlformats-package.relationships+xml"
START_PART = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"

THUMBNAIL = b"\x89PNG\r\n\x1a\nsample"
NOTES = b"Sample notes.\n"
LONG_NOTES = b"Printed with 0.2 mm layers at 210 C.\n" * 400

ROOT = "3D/3dmodel.model"
PLAIN_NAMES = ["_rels/.rels", "[Content_Types].xml", ROOT]
EXTRA_NAMES = ["Metadata/thumbnail.png", "Metadata/notes.txt"] + PLAIN_NAMES
OBJECT_PARTS = ["3D/Objects/object_%d.model" % k for k in (1, 2, 3)]
PRODUCTION_WHOLE = [ROOT, "_rels/.rels", "3D/_rels/3dmodel.model.rels", "[Content_Types].xml"]

CUBE_MODEL = {
    "metadata": {"Title": "Sample cube", "Designer": "ovelund_3mf samples"},
    "objects": {1: (8, 12)},
    "items": [1],
}


def grid_model(n, title="Grid"):
    return {"metadata": {"Title": title}, "objects": {1: ((n + 1) ** 2, 2 * n * n)}, "items": [1]}


PRODUCTION_OBJECTS = {2: (8, 12), 3: (4, 4), 4: (49, 72)}
# Colour groups 3 (three colours), 5 (the cube's two face colours) and 6 (the
# tetrahedron's three vertex colours).
COLORS_MODEL = {"metadata": {}, "objects": {1: (8, 12), 2: (4, 4), 4: (4, 4)}, "items": [1, 2, 4],
                "groups": {3: 3, 5: 2, 6: 3}}
EXTERNAL_METADATA = {"Designer": "ovelund_3mf samples"}

# file -> entries in archive order, expected part bytes, model parts with the
# objects (id -> vertex count, triangle count), metadata and build items they hold.
SAMPLES = {
    "plain.3mf": {"names": PLAIN_NAMES, "models": {ROOT: CUBE_MODEL}},
    "thumbnail_custom.3mf": {
        "names": EXTRA_NAMES,
        "bytes": {"Metadata/thumbnail.png": THUMBNAIL, "Metadata/notes.txt": NOTES},
        "models": {ROOT: CUBE_MODEL},
    },
    "materials.3mf": {
        "names": PLAIN_NAMES,
        "models": {ROOT: {"metadata": {}, "objects": {2: (8, 12), 3: (4, 4)}, "items": [2, 3],
                          "groups": {1: 3}}},
    },
    "components.3mf": {
        "names": PLAIN_NAMES,
        "models": {ROOT: {"metadata": {}, "objects": {1: (8, 12), 2: (0, 0)}, "items": [2]}},
    },
    "production_split.3mf": {
        "names": PRODUCTION_WHOLE + OBJECT_PARTS,
        "production": True,
        "models": {
            OBJECT_PARTS[0]: {"metadata": EXTERNAL_METADATA, "objects": {2: (8, 12)},
                              "items": [], "groups": {1: 2}},
            OBJECT_PARTS[1]: {"metadata": EXTERNAL_METADATA, "objects": {3: (4, 4)},
                              "items": [], "groups": {}},
            OBJECT_PARTS[2]: {"metadata": EXTERNAL_METADATA, "objects": {4: (49, 72)},
                              "items": [], "groups": {1: 2}},
        },
    },
    "production_merged.3mf": {
        "names": PRODUCTION_WHOLE + OBJECT_PARTS[:1],
        "production": True,
        "models": {OBJECT_PARTS[0]: {"metadata": EXTERNAL_METADATA, "objects": PRODUCTION_OBJECTS,
                                     "items": [], "groups": {1: 2}}},
    },
    "compact_stored.3mf": {
        "names": EXTRA_NAMES,
        "bytes": {"Metadata/notes.txt": NOTES},
        "stored": True,
        "compact": True,
        "models": {ROOT: CUBE_MODEL},
    },
    "pretty_deflated.3mf": {
        "names": EXTRA_NAMES,
        "bytes": {"Metadata/notes.txt": LONG_NOTES},
        "deflated": ["Metadata/notes.txt", "3D/3dmodel.model"],
        "models": {ROOT: CUBE_MODEL},
    },
    "grid.3mf": {"names": PLAIN_NAMES, "models": {ROOT: grid_model(40)}},
    "grid_watermarked.3mf": {
        "names": PLAIN_NAMES,
        "models": {ROOT: grid_model(40)},
        "rotation_of": "grid.3mf",
    },
    "large_parallel.3mf": {"names": PLAIN_NAMES, "models": {ROOT: grid_model(240)}},
    "colors.3mf": {"names": PLAIN_NAMES, "models": {ROOT: COLORS_MODEL}},
    "prusa_colors.3mf": {
        "names": ["Metadata/Slic3r_PE_model.config"] + PLAIN_NAMES,
        "models": {ROOT: dict(COLORS_MODEL, metadata={"slic3rpe:Version3mf": "1",
                                                      "slic3rpe:MmPaintingVersion": "1"})},
    },
}


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def q(ns, tag):
    return "{%s}%s" % (ns, tag)


def required(what, present):
    """True when an external check can run; fails under CI when it cannot."""
    if present:
        return True
    if os.environ.get("CI") == "true":
        raise Failure("%s is missing, and CI requires it" % what)
    print("SKIP: %s is missing; its checks are skipped" % what)
    return False


# --- ZIP --------------------------------------------------------------------

def check_zip(path, sample, archive):
    expect(archive.testzip() is None, "testzip reports a damaged entry")
    names = archive.namelist()
    expect(names == sample["names"], "entries %r, expected %r" % (names, sample["names"]))
    for name, data in sample.get("bytes", {}).items():
        expect(archive.read(name) == data, "%s has other bytes than written" % name)
    infos = {info.filename: info for info in archive.infolist()}
    if sample.get("stored"):
        for info in infos.values():
            expect(info.compress_type == zipfile.ZIP_STORED, "%s is not stored" % info.filename)
    for name in sample.get("deflated", []):
        expect(infos[name].compress_type == zipfile.ZIP_DEFLATED, "%s is not deflated" % name)


def check_unzip(path):
    result = subprocess.run(["unzip", "-t", "-qq", str(path)], capture_output=True, text=True)
    expect(result.returncode == 0, "unzip -t failed:\n%s%s" % (result.stdout, result.stderr))


# --- OPC --------------------------------------------------------------------

def parse_all(archive):
    """Every XML part, parsed; fails on the first part that is not well-formed."""
    trees = {}
    for name in archive.namelist():
        if name.endswith((".xml", ".rels", ".model")):
            try:
                trees[name] = ET.fromstring(archive.read(name))
            except ET.ParseError as error:
                raise Failure("%s does not parse: %s" % (name, error))
    return trees


def content_type_of(types, name):
    for override in types.iter(q(TYPES, "Override")):
        if override.get("PartName") == "/" + name:
            return override.get("ContentType")
    extension = name.rsplit(".", 1)[-1].lower()
    for default in types.iter(q(TYPES, "Default")):
        if default.get("Extension") == extension:
            return default.get("ContentType")
    return None


def check_opc(archive, trees):
    names = set(archive.namelist())
    types = trees["[Content_Types].xml"]
    expect(types.tag == q(TYPES, "Types"), "content types root is %s" % types.tag)
    for name in names - {"[Content_Types].xml"}:
        expect(content_type_of(types, name) is not None, "%s has no content type" % name)
        if name.endswith(".model"):
            expect(content_type_of(types, name) == MODEL_TYPE, "%s is not a model part" % name)
        if name.endswith(".rels"):
            expect(content_type_of(types, name) == RELS_TYPE, "%s is not a .rels part" % name)
    for name, tree in trees.items():
        if not name.endswith(".rels"):
            continue
        expect(tree.tag == q(RELS, "Relationships"), "%s root is %s" % (name, tree.tag))
        for rel in tree.iter(q(RELS, "Relationship")):
            target = rel.get("Target")
            expect(target.lstrip("/") in names, "%s points at missing %s" % (name, target))
            if rel.get("Type") == START_PART:
                expect(content_type_of(types, target.lstrip("/")) == MODEL_TYPE,
                       "%s: start part %s is not a model" % (name, target))
    starts = [r.get("Target") for r in trees["_rels/.rels"].iter(q(RELS, "Relationship"))
              if r.get("Type") == START_PART]
    expect(starts == ["/" + ROOT], "package start parts %r" % starts)


# --- Model content ----------------------------------------------------------

def objects_of(model):
    return {int(o.get("id")): o for o in model.iter(q(CORE, "object"))}


def check_model_part(name, model, expected):
    expect(model.tag == q(CORE, "model"), "%s root is %s" % (name, model.tag))
    metadata = {m.get("name"): m.text for m in model.findall(q(CORE, "metadata"))}
    expect(metadata == expected["metadata"], "%s metadata %r" % (name, metadata))

    groups = {int(g.get("id")): len(g.findall(q(CORE, "base")))
              for g in model.iter(q(CORE, "basematerials"))}
    groups.update({int(g.get("id")): len(g.findall(q(MAT, "color")))
                   for g in model.iter(q(MAT, "colorgroup"))})
    if "groups" in expected:
        expect(groups == expected["groups"], "%s material groups %r" % (name, groups))

    objects = objects_of(model)
    counts = {}
    for oid, obj in objects.items():
        vertices = obj.findall("./%s/%s/%s" % (q(CORE, "mesh"), q(CORE, "vertices"), q(CORE, "vertex")))
        triangles = obj.findall("./%s/%s/%s" % (q(CORE, "mesh"), q(CORE, "triangles"), q(CORE, "triangle")))
        counts[oid] = (len(vertices), len(triangles))
        check_references(name, oid, obj, triangles, len(vertices), groups, objects)
    expect(counts == expected["objects"], "%s objects %r" % (name, counts))

    items = [int(i.get("objectid")) for i in model.iter(q(CORE, "item"))]
    expect(items == expected["items"], "%s build items %r" % (name, items))
    for item in items:
        expect(item in objects, "%s: build item names missing object %d" % (name, item))


def check_references(name, oid, obj, triangles, vertex_count, groups, objects):
    """Every index and every id used by object `oid` resolves inside its part."""
    where = "%s object %d" % (name, oid)
    if obj.get("pid") is not None:
        pid = int(obj.get("pid"))
        expect(pid in groups, "%s: pid %d has no group in this part" % (where, pid))
        if obj.get("pindex") is not None:
            expect(int(obj.get("pindex")) < groups[pid], "%s: pindex out of range" % where)
    for t in triangles:
        for v in ("v1", "v2", "v3"):
            expect(int(t.get(v)) < vertex_count, "%s: %s out of range" % (where, v))
        if t.get("pid") is not None:
            pid = int(t.get("pid"))
            expect(pid in groups, "%s: triangle pid %d has no group in this part" % (where, pid))
            for p in ("p1", "p2", "p3"):
                expect(int(t.get(p)) < groups[pid], "%s: %s out of range" % (where, p))
    for component in obj.iter(q(CORE, "component")):
        if component.get(q(PROD, "path")) is None:
            expect(int(component.get("objectid")) in objects,
                   "%s: component names missing object" % where)


def check_production_root(archive, trees):
    """The root model builds one assembly whose components live in the object parts."""
    root = trees[ROOT]
    expect(root.get("requiredextensions") == "p", "root model lacks requiredextensions")
    items = list(root.iter(q(CORE, "item")))
    expect(len(items) == 1 and items[0].get("printable") == "1", "root build is not one item")
    assembly = objects_of(root)[int(items[0].get("objectid"))]
    components = list(assembly.iter(q(CORE, "component")))
    expect(len(components) == len(PRODUCTION_OBJECTS), "assembly has %d components" % len(components))
    for component in components:
        part = component.get(q(PROD, "path")).lstrip("/")
        expect(part in trees, "component points at missing part %s" % part)
        oid = int(component.get("objectid"))
        expect(oid in objects_of(trees[part]), "object %d is not in %s" % (oid, part))
        expect(component.get(q(PROD, "UUID")) is not None, "component without UUID")
    targets = {r.get("Target").lstrip("/")
               for r in trees["3D/_rels/3dmodel.model.rels"].iter(q(RELS, "Relationship"))}
    expect(targets == {n for n in archive.namelist() if n.startswith("3D/Objects/")},
           "root model relationships %r" % sorted(targets))


def check_layout(archive, sample):
    text = archive.read(next(iter(sample["models"]))).decode("utf-8")
    indented = any(line.startswith(" ") for line in text.splitlines())
    expect(indented != bool(sample.get("compact")),
           "model part is %s" % ("indented" if indented else "not indented"))


def triangle_triples(archive):
    model = ET.fromstring(archive.read(ROOT))
    return [(int(t.get("v1")), int(t.get("v2")), int(t.get("v3")))
            for t in model.iter(q(CORE, "triangle"))]


def check_rotations(archive, reference_path):
    """Every triangle is a cyclic rotation of the reference package's triangle."""
    with zipfile.ZipFile(reference_path) as reference:
        expected = triangle_triples(reference)
    written = triangle_triples(archive)
    expect(len(written) == len(expected), "triangle count differs from the reference")
    for (a, b, c), want in zip(written, expected):
        expect(want in ((a, b, c), (b, c, a), (c, a, b)), "%r is no rotation of %r" % ((a, b, c), want))


# --- Schema -----------------------------------------------------------------

def check_schema(archive, schema, workdir, production):
    for name in archive.namelist():
        if not name.endswith(".model"):
            continue
        data = archive.read(name)
        if production and name == ROOT:
            # The assembly's build item carries the production "printable"
            # attribute, which the core schema does not know; the rest must validate.
            expect(data.count(b' printable="1"') == 1, "root model has no printable item")
            data = data.replace(b' printable="1"', b"")
        part = os.path.join(workdir, "part.model")
        with open(part, "wb") as out:
            out.write(data)
        result = subprocess.run(["xmllint", "--noout", "--schema", schema, part],
                                capture_output=True, text=True)
        expect(result.returncode == 0, "%s fails the core schema:\n%s" % (name, result.stderr[-3000:]))


def check_package(path, sample, out_dir, schema, tools):
    with zipfile.ZipFile(path) as archive:
        check_zip(path, sample, archive)
        if tools["unzip"]:
            check_unzip(path)
        trees = parse_all(archive)
        check_opc(archive, trees)
        for name, expected in sample["models"].items():
            check_model_part(name, trees[name], expected)
        if sample.get("production"):
            check_production_root(archive, trees)
        check_layout(archive, sample)
        if "rotation_of" in sample:
            check_rotations(archive, os.path.join(out_dir, sample["rotation_of"]))
        if schema:
            with tempfile.TemporaryDirectory() as workdir:
                check_schema(archive, schema, workdir, sample.get("production", False))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--writer", required=True, help="the write_samples program")
    parser.add_argument("--out", required=True, help="directory for the packages")
    parser.add_argument("--schemas", required=True, help="folder of 3mf-core-1.2.2.xsd")
    args = parser.parse_args()

    try:
        tools = {"unzip": required("unzip", shutil.which("unzip"))}
        schema = os.path.join(args.schemas, "3mf-core-1.2.2.xsd")
        if not os.path.isfile(schema):
            raise Failure("schema %s is missing" % schema)
        schema_ok = required("xmllint", shutil.which("xmllint"))
    except Failure as error:
        print("FAIL: %s" % error)
        return 1

    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    subprocess.run([args.writer, args.out], check=True, stdout=subprocess.DEVNULL)

    failures = 0
    for file, sample in SAMPLES.items():
        try:
            check_package(os.path.join(args.out, file), sample, args.out,
                          schema if schema_ok else None, tools)
            print("ok   %s" % file)
        except (Failure, zipfile.BadZipFile, KeyError, ValueError, TypeError) as error:
            failures += 1
            print("FAIL %s: %s" % (file, error))
    written = sorted(os.listdir(args.out))
    if written != sorted(SAMPLES):
        failures += 1
        print("FAIL: the writer produced %r" % written)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
