"""Rendered thumbnails: render_thumbnail, WriteOptions.rendered_thumbnail and write(thumbnail=...),
read back by Pillow and lib3mf."""

import io
import zipfile

import numpy as np
import pytest

import ovelund_3mf as o3
from conftest import TETRA_TRIANGLES, TETRA_VERTICES, lib3mf_or_skip

Image = pytest.importorskip("PIL.Image", reason="Pillow decodes the pictures (pip install Pillow)")

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
THUMBNAIL_RELATIONSHIP = ('Target="/Metadata/thumbnail.png" Id="rel-thumb" Type="http://schemas.'
                          'openxmlformats.org/package/2006/relationships/metadata/thumbnail"')
RED, BLUE = (220, 20, 20), (20, 20, 220)


def two_colour_document():
    """A tetrahedron with red faces and one blue face that the three-quarter view shows."""
    builder = o3.DocumentBuilder()
    part = builder.add_mesh_object("painted", o3.Mesh.from_arrays(TETRA_VERTICES, TETRA_TRIANGLES))
    builder.set_face_colors(part, np.array([RED, RED, BLUE, RED], np.uint8))
    builder.add_build_item(part)
    return builder.build()


def decoded(png):
    image = Image.open(io.BytesIO(png))
    image.load()
    return image


def leading_colours(image):
    """The fully covered pixels counted by the channel that leads: red, green, blue or grey."""
    counts = {"red": 0, "green": 0, "blue": 0, "grey": 0}
    for count, (r, g, b, alpha) in image.getcolors(image.width * image.height):
        if alpha != 255:
            continue
        top = max(r, g, b)
        if top == 0 or min(r, g, b) * 4 >= top * 3:
            counts["grey"] += count
        else:
            counts[["red", "green", "blue"][[r, g, b].index(top)]] += count
    return {colour for colour, count in counts.items() if count >= 20}


def package_entries(package):
    with zipfile.ZipFile(io.BytesIO(package)) as z:
        return {name: z.read(name) for name in z.namelist()}


# ---------------------------------------------------------------------------
# render_thumbnail


@pytest.mark.parametrize("width, height, view", [
    (256, 256, o3.ThumbnailView.ThreeQuarter), (64, 40, o3.ThumbnailView.Top),
    (1, 1, o3.ThumbnailView.Front), (4096, 3, o3.ThumbnailView.Front),
])
def test_render_thumbnail_gives_a_png_of_the_requested_size(width, height, view):
    png = o3.render_thumbnail(two_colour_document(), width=width, height=height, view=view)
    assert png.startswith(PNG_SIGNATURE)
    image = decoded(png)
    assert (image.format, image.mode, image.size) == ("PNG", "RGBA", (width, height))
    lowest, highest = image.getchannel("A").getextrema()
    if width * height == 1:
        assert highest > 0, "the one pixel is covered in part"
    else:
        assert (lowest, highest) == (0, 255), "a covered model on a transparent background"


def test_render_thumbnail_defaults_and_colours():
    doc = two_colour_document()
    png = o3.render_thumbnail(doc)
    assert png == o3.render_thumbnail(doc, 256, 256, o3.ThumbnailView.ThreeQuarter)
    assert decoded(png).size == (256, 256)
    assert leading_colours(decoded(png)) == {"red", "blue"}
    plain = o3.DocumentBuilder()
    plain.add_build_item(plain.add_mesh_object("t", o3.Mesh.from_arrays(TETRA_VERTICES, TETRA_TRIANGLES)))
    assert leading_colours(decoded(o3.render_thumbnail(plain.build(), 64, 64))) == {"grey"}


@pytest.mark.parametrize("width, height, message", [
    (0, 256, "thumbnail width must be from 1 to 4096, got 0"),
    (4097, 256, "thumbnail width must be from 1 to 4096, got 4097"),
    (256, 0, "thumbnail height must be from 1 to 4096, got 0"),
    (256, 4097, "thumbnail height must be from 1 to 4096, got 4097"),
])
def test_render_thumbnail_refuses_sizes_it_cannot_draw(width, height, message):
    with pytest.raises(o3.InputError, match=message):
        o3.render_thumbnail(two_colour_document(), width=width, height=height)


def test_render_thumbnail_refuses_what_is_not_a_document():
    with pytest.raises(TypeError):
        o3.render_thumbnail(None)
    with pytest.raises(TypeError):
        o3.render_thumbnail(two_colour_document(), width=-1)


# ---------------------------------------------------------------------------
# WriteOptions.rendered_thumbnail


def test_written_thumbnail_is_the_rendered_picture_and_lib3mf_reads_it():
    lib3mf, wrapper = lib3mf_or_skip()
    doc = two_colour_document()
    opts = o3.WriteOptions()
    opts.rendered_thumbnail = o3.ThumbnailOptions(96, 64, o3.ThumbnailView.Top)
    package = o3.write_to_buffer(doc, opts)
    entries = package_entries(package)
    assert entries["Metadata/thumbnail.png"] == o3.render_thumbnail(doc, 96, 64, o3.ThumbnailView.Top)
    assert THUMBNAIL_RELATIONSHIP in entries["_rels/.rels"].decode()

    model = wrapper.CreateModel()
    model.QueryReader("3mf").ReadFromBuffer(package)
    assert model.HasPackageThumbnailAttachment()
    attachment = model.GetPackageThumbnailAttachment()
    assert attachment.GetPath() == "/Metadata/thumbnail.png"
    read = bytes(attachment.WriteToBuffer())
    assert read == entries["Metadata/thumbnail.png"]
    assert decoded(read).size == (96, 64)


def test_without_the_option_there_is_no_thumbnail():
    lib3mf, wrapper = lib3mf_or_skip()
    package = o3.write_to_buffer(two_colour_document())
    assert "Metadata/thumbnail.png" not in package_entries(package)
    model = wrapper.CreateModel()
    model.QueryReader("3mf").ReadFromBuffer(package)
    assert not model.HasPackageThumbnailAttachment()


def test_bad_thumbnail_options_are_refused_before_anything_is_written(tmp_path):
    opts = o3.WriteOptions()
    opts.rendered_thumbnail = o3.ThumbnailOptions(256, 4097)
    target = tmp_path / "new" / "out.3mf"
    with pytest.raises(o3.InputError, match="rendered_thumbnail height must be from 1 to 4096, got 4097"):
        o3.write_to_file(target, two_colour_document(), opts)
    assert list(tmp_path.iterdir()) == []


# ---------------------------------------------------------------------------
# write(thumbnail=...)


def test_write_adds_the_default_picture_unless_told_not_to(tmp_path):
    mesh = (TETRA_VERTICES, TETRA_TRIANGLES)
    default = tmp_path / "default.3mf"
    o3.write(default, mesh, name="t")
    png = package_entries(default.read_bytes())["Metadata/thumbnail.png"]
    assert decoded(png).size == (256, 256)
    doc = o3.DocumentBuilder()
    doc.add_build_item(doc.add_mesh_object("t", o3.Mesh.from_arrays(*mesh)))
    assert png == o3.render_thumbnail(doc.build())

    bare = io.BytesIO()
    o3.write(bare, mesh, name="t", thumbnail=False)
    entries = package_entries(bare.getvalue())
    assert not any(name.startswith("Metadata/") for name in entries)
    assert b"thumbnail" not in entries["_rels/.rels"] + entries["[Content_Types].xml"]


@pytest.mark.parametrize("picture, path, content_type", [
    (PNG_SIGNATURE + b"rest of a picture", "Metadata/thumbnail.png", "image/png"),
    (b"\xff\xd8\xff\xe0 a JPEG picture", "Metadata/thumbnail.jpeg", "image/jpeg"),
])
def test_write_stores_the_pictures_it_is_given(picture, path, content_type):
    for given in (picture, bytearray(picture)):
        out = io.BytesIO()
        o3.write(out, (TETRA_VERTICES, TETRA_TRIANGLES), thumbnail=given)
        entries = package_entries(out.getvalue())
        assert entries[path] == picture
        assert [name for name in entries if name.startswith("Metadata/")] == [path]
        assert f'<Override PartName="/{path}" ContentType="{content_type}"/>' in \
            entries["[Content_Types].xml"].decode()


@pytest.mark.parametrize("given, error, message", [
    (b"GIF89a not allowed", o3.InputError, "neither a PNG nor a JPEG"),
    (b"", o3.InputError, "neither a PNG nor a JPEG"),
    ("picture.png", TypeError, "thumbnail must be True, False or the bytes"),
    (None, TypeError, "thumbnail must be True, False or the bytes"),
])
def test_write_refuses_other_thumbnails_before_writing(tmp_path, given, error, message):
    target = tmp_path / "out.3mf"
    with pytest.raises(error, match=message):
        o3.write(target, (TETRA_VERTICES, TETRA_TRIANGLES), thumbnail=given)
    assert not target.exists()


def test_thumbnail_options_value():
    options = o3.ThumbnailOptions()
    assert (options.width, options.height, options.view) == (256, 256, o3.ThumbnailView.ThreeQuarter)
    options.view = o3.ThumbnailView.Top
    assert repr(options) == "ThumbnailOptions(width=256, height=256, view=ThumbnailView.Top)"
    opts = o3.WriteOptions()
    opts.rendered_thumbnail = options
    copy = opts.rendered_thumbnail
    copy.width = 8
    assert opts.rendered_thumbnail.width == 256, "reading gives a copy"
    opts.rendered_thumbnail = None
    assert opts.rendered_thumbnail is None
