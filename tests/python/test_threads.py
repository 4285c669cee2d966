"""Writing and detection without the interpreter lock, and documents that cannot change meanwhile.

The write and detection functions let other Python threads run while they
work. A document being written is read in place, so every change that could
reach it through the items of its list properties is refused until the write
returns. The tests find out that a write is running by probing: a refused
change shows that the write has started and not yet ended.
"""

import multiprocessing
import threading
import time

import pytest

import _ovelund_3mf as o3
import ovelund_3mf
from conftest import grid_arrays, single_object_document

# About 2,000,000 triangles: a write takes a good part of a second, long
# enough to be seen from another thread.
LARGE_GRID = 1000
ATTEMPTS = 3
BEING_WRITTEN = "Document is being written: it cannot be changed until the write returns"
BEING_READ = "Mesh is being read: it cannot be changed until the detection returns"


@pytest.fixture(scope="module")
def large_mesh():
    return o3.Mesh.from_arrays(*grid_arrays(LARGE_GRID))


@pytest.fixture(scope="module")
def large_doc(large_mesh):
    return single_object_document(large_mesh, "large")


@pytest.fixture(scope="module")
def large_build(large_mesh):
    """The large mesh placed four times: merging its build takes long enough to be seen."""
    b = o3.DocumentBuilder()
    part = b.add_mesh_object("large", large_mesh)
    for x in range(4):
        b.add_build_item(part, o3.Transform.translation(x * 1000, 0, 0))
    return b.build()


def full_document(mesh):
    """A document with a record of every kind that Python can reach and change."""
    b = o3.DocumentBuilder()
    b.add_metadata("Title", "threads")
    b.add_namespace("x", "http://example.com/x")
    group = b.add_base_material_group([o3.BaseMaterial("red", o3.Color(255, 0, 0))])
    part = b.add_mesh_object("large", mesh, group, 0)
    b.add_object_metadata(part, "note", "mesh")
    assembly = b.add_component_object("assembly", [o3.Component(part)])
    b.add_build_item(assembly, partnumber="item")
    b.set_thumbnail(b"\x89PNG\r\n\x1a\n", "image/png")
    b.add_custom_content_type(o3.CustomContentType("txt", "text/plain"))
    b.add_custom_part(o3.CustomPart("Metadata/notes.txt", "text/plain", b"notes"))
    b.add_custom_relationship(o3.CustomRelationship("", "rel9", "http://example.com/notes",
                                                    "/Metadata/notes.txt"))
    b.enable_production()
    b.set_production_merge_objects(True)
    b.add_external_model_metadata("Designer", "threads")
    return b.build()


def refused(record, attr, message):
    """Sets `record.attr` to the value it has: True if that is refused with `message`."""
    try:
        setattr(record, attr, getattr(record, attr))
        return False
    except o3.InputError as error:
        assert str(error) == message
        return True


def probe(doc):
    """Sets the first build item's part number to the value it has.

    True exactly while `doc` is being written: the change is then refused.
    """
    return refused(doc.build_items[0], "partnumber", BEING_WRITTEN)


class Writer(threading.Thread):
    """Writes `doc` to a buffer on its own thread."""

    def __init__(self, doc, opts=None):
        super().__init__(daemon=True)
        self.doc, self.opts = doc, opts or o3.WriteOptions()
        self.data, self.error = None, None

    def run(self):
        try:
            self.data = o3.write_to_buffer(self.doc, self.opts)
        except BaseException as error:  # reported by the test that joins
            self.error = error


def wait_until_written(doc, writer):
    """True once a probe finds `doc` being written; False if `writer` ended first."""
    while writer.is_alive():
        if probe(doc):
            return True
    return False


def finish(writer):
    writer.join()
    assert writer.error is None
    return writer.data


def translated(tx):
    return o3.Transform.translation(tx, 0, 0).m


def changes(doc):
    """Each case: a change that reaches `doc`, and whether `doc` shows it.

    In an order that lets all of them apply one after the other.
    """
    held = doc.build_items[0]  # an item taken before any write
    uuid = "00000000-0000-0000-0000-000000000001"
    return [
        ("item taken earlier", lambda d: setattr(held, "uuid", uuid),
         lambda d: d.build_items[0].uuid == uuid),
        ("metadata item", lambda d: setattr(d.metadata[0], "value", "changed"),
         lambda d: d.metadata[0].value == "changed"),
        ("namespace item", lambda d: setattr(d.custom_namespaces[0], "uri", "http://example.com/y"),
         lambda d: d.custom_namespaces[0].uri == "http://example.com/y"),
        ("material group id", lambda d: setattr(d.base_material_groups[0], "id", 77),
         lambda d: d.base_material_groups[0].id == 77),
        ("material item", lambda d: setattr(d.base_material_groups[0].materials[0], "name", "blue"),
         lambda d: d.base_material_groups[0].materials[0].name == "blue"),
        ("colour of a material item", lambda d: setattr(
            d.base_material_groups[0].materials[0].display_color, "g", 9),
         lambda d: d.base_material_groups[0].materials[0].display_color.g == 9),
        ("material list assignment", lambda d: setattr(d.base_material_groups[0], "materials", []),
         lambda d: d.base_material_groups[0].materials == []),
        ("object metadata item", lambda d: setattr(d.objects[0].metadata[0], "value", "other"),
         lambda d: d.objects[0].metadata[0].value == "other"),
        ("component item", lambda d: setattr(d.objects[1].components[0], "object_id", 1),
         lambda d: d.objects[1].components[0].object_id == 1),
        ("transform of a component item", lambda d: setattr(
            d.objects[1].components[0].transform, "m", translated(4)),
         lambda d: d.objects[1].components[0].transform.m == translated(4)),
        ("component transform of an object", lambda d: setattr(
            d.objects[0].component_transform, "m", translated(5)),
         lambda d: d.objects[0].component_transform.m == translated(5)),
        ("build item", lambda d: setattr(d.build_items[0], "partnumber", "changed"),
         lambda d: d.build_items[0].partnumber == "changed"),
        ("build item transform", lambda d: setattr(
            d.build_items[0], "transform", o3.Transform.translation(6, 0, 0)),
         lambda d: d.build_items[0].transform.m == translated(6)),
        ("thumbnail", lambda d: setattr(d.thumbnail, "content_type", "image/jpeg"),
         lambda d: d.thumbnail.content_type == "image/jpeg"),
        ("custom part", lambda d: setattr(d.custom_parts[0], "path_in_zip", "Metadata/other.txt"),
         lambda d: d.custom_parts[0].path_in_zip == "Metadata/other.txt"),
        ("custom relationship", lambda d: setattr(d.custom_relationships[0], "target", "/x.txt"),
         lambda d: d.custom_relationships[0].target == "/x.txt"),
        ("custom content type", lambda d: setattr(d.custom_content_types[0], "extension", "dat"),
         lambda d: d.custom_content_types[0].extension == "dat"),
        ("external model metadata", lambda d: setattr(
            d.production.external_model_metadata[0], "value", "changed"),
         lambda d: d.production.external_model_metadata[0].value == "changed"),
        ("assembly transform", lambda d: setattr(
            d.production.assembly_build_transform, "m", translated(7)),
         lambda d: d.production.assembly_build_transform.m == translated(7)),
    ]


def test_other_threads_run_during_the_long_calls(tmp_path, large_doc, large_mesh, large_build):
    data = o3.write_to_buffer(large_doc)
    calls = {
        "write_to_buffer": lambda: o3.write_to_buffer(large_doc),
        "write_to_file": lambda: o3.write_to_file(tmp_path / "large.3mf", large_doc),
        "detect_watermark": lambda: o3.detect_watermark(data, b"key"),
        "detect_watermark_in_mesh": lambda: o3.detect_watermark_in_mesh(large_mesh, b"key"),
        "read": lambda: ovelund_3mf.read(data),
        "merge_build": lambda: ovelund_3mf.merge_build(large_build),
    }
    for name, call in calls.items():
        stamps, stop = [], threading.Event()

        def tick():
            while not stop.is_set():
                stamps.append(time.perf_counter())
                time.sleep(0.001)

        ticker = threading.Thread(target=tick, daemon=True)
        ticker.start()
        start = time.perf_counter()
        call()
        end = time.perf_counter()
        stop.set()
        ticker.join()
        # Holding the lock for the whole call lets the ticker in at most at its
        # very start and end; the middle half of the call must see it run.
        quarter = (end - start) / 4
        middle = [s for s in stamps if start + quarter < s < end - quarter]
        assert len(middle) >= 3, f"{name}: {len(middle)} ticks in the middle of a {end - start:.3f} s call"


def test_changes_are_refused_while_the_document_is_written(large_mesh):
    verified, unguarded = set(), set()
    for _ in range(ATTEMPTS):
        doc = full_document(large_mesh)
        expected = o3.write_to_buffer(doc)
        cases = changes(doc)
        writer = Writer(doc)
        writer.start()
        ended = not wait_until_written(doc, writer)
        for name, change, changed in cases:
            if ended or name in verified | unguarded:
                continue
            try:
                change(doc)
            except o3.InputError as error:
                assert str(error) == BEING_WRITTEN
                assert not changed(doc), name
                verified.add(name)
                continue
            # Accepted: a fault if the write is still running, else too late.
            ended = not probe(doc)
            if not ended:
                unguarded.add(name)
        written = finish(writer)
        if not ended:
            if not unguarded:
                # Nothing reached the document: both writes match the one before.
                assert written == expected
                assert o3.write_to_buffer(doc) == expected
            break
    assert not unguarded, f"changes accepted during a write: {sorted(unguarded)}"
    missing = [name for name, _, _ in changes(doc) if name not in verified]
    assert not missing, f"no write lasted long enough to try: {missing}"

    # Once the write has returned, the same changes are allowed again.
    for name, change, changed in changes(doc):
        change(doc)
        assert changed(doc), name


def test_a_mesh_cannot_change_while_detection_reads_it():
    small = o3.Mesh.from_arrays(*grid_arrays(2))
    refused_changes = set()
    for _ in range(ATTEMPTS):
        mesh = o3.Mesh.from_arrays(*grid_arrays(LARGE_GRID))
        vertex, triangle = mesh.vertices[0], mesh.triangles[0]  # items taken before
        changes = {
            "vertex item": lambda: setattr(vertex, "x", 5.0),
            "triangle item": lambda: setattr(triangle, "v1", 7),
            "triangle list": lambda: setattr(mesh, "triangles", [o3.IndexTriangle(0, 1, 2)]),
            "append": lambda: mesh.append(small),
            "remove_degenerate_triangles": mesh.remove_degenerate_triangles,
        }

        def being_read():
            return refused(vertex, "y", BEING_READ)

        detector = threading.Thread(target=o3.detect_watermark_in_mesh, args=(mesh,), daemon=True)
        detector.start()
        while detector.is_alive() and not being_read():
            pass
        for name, change in changes.items():
            try:
                change()
            except o3.InputError as error:
                assert str(error) == BEING_READ
                refused_changes.add(name)
        still_read = being_read()
        detector.join()
        if still_read:  # every change was tried during the detection: none went through
            assert (mesh.vertex_count, mesh.triangle_count) == (LARGE_GRID ** 2,
                                                                2 * (LARGE_GRID - 1) ** 2)
            assert (vertex.x, triangle.v1) == (0.0, 0)
            break
    assert refused_changes == set(changes), "no detection lasted long enough to try every change"
    vertex.x = 5.0  # free again once the detection has returned
    assert mesh.vertices[0].x == 5.0


def test_changes_elsewhere_are_allowed_during_a_write(large_doc, tetra):
    # The meshes a document was built from were copied: they, other documents
    # and options stay free while the document is written.
    other = full_document(tetra)
    opts = o3.WriteOptions()
    for _ in range(ATTEMPTS):
        mine = o3.Mesh()
        writer = Writer(large_doc)
        writer.start()
        during = wait_until_written(large_doc, writer)
        if during:
            mine.vertices = [o3.Vec3f(0, 0, 0), o3.Vec3f(1, 0, 0), o3.Vec3f(0, 1, 0)]
            mine.triangles = [o3.IndexTriangle(0, 1, 2), o3.IndexTriangle(0, 0, 1)]
            mine.append(mine)
            removed = mine.remove_degenerate_triangles()
            mine.triangles[0].v1 = 3
            other.metadata[0].value = "other"
            opts.deflate_level = 6
            during = probe(large_doc)  # still being written after all of them
        finish(writer)
        if during:
            break
    assert during, "no write lasted long enough to change other things while it ran"
    assert (mine.vertex_count, removed) == (6, 2)
    assert mine.triangles == [o3.IndexTriangle(3, 1, 2), o3.IndexTriangle(3, 4, 5)]
    assert (other.metadata[0].value, opts.deflate_level) == ("other", 6)


def test_concurrent_writes_of_one_document_agree(tmp_path, large_mesh):
    doc = full_document(large_mesh)
    expected = o3.write_to_buffer(doc)
    writers = [Writer(doc) for _ in range(2)]
    path = tmp_path / "concurrent.3mf"
    to_file = threading.Thread(target=o3.write_to_file, args=(path, doc), daemon=True)
    for thread in (*writers, to_file):
        thread.start()
    to_file.join()
    assert [finish(w) for w in writers] == [expected, expected]
    assert path.read_bytes() == expected
    assert not probe(doc)


def test_failed_write_releases_the_document(tmp_path, tetra_doc):
    blocker = tmp_path / "file"
    blocker.write_bytes(b"")
    with pytest.raises(o3.IOError):
        o3.write_to_file(blocker / "out.3mf", tetra_doc)
    assert not probe(tetra_doc)


def child_changes(doc, queue):
    try:
        doc.metadata[0].value = "child"
        queue.put(doc.metadata[0].value)
    except o3.InputError as error:
        queue.put(str(error))


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_forked_child_can_change_a_document_its_parent_was_writing(large_mesh):
    context = multiprocessing.get_context("fork")
    for _ in range(ATTEMPTS):
        doc = full_document(large_mesh)
        writer = Writer(doc)
        writer.start()
        if not wait_until_written(doc, writer):
            finish(writer)
            continue
        queue = context.Queue()
        child = context.Process(target=child_changes, args=(doc, queue))
        child.start()
        forked_while_written = probe(doc)  # still being written after the fork
        child.join(60)
        finish(writer)
        if forked_while_written:
            assert child.exitcode == 0
            assert queue.get(timeout=10) == "child"
            return
    pytest.fail("no write lasted long enough to fork while it ran")
