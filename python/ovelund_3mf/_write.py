"""write(): one call from a mesh or a pair of arrays to a 3MF package."""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Any, BinaryIO, Optional, Protocol, Union, cast

from _ovelund_3mf import (
    DocumentBuilder,
    InputError,
    Mesh,
    ThumbnailOptions,
    Transform,
    Unit,
    WatermarkConfig,
    WatermarkFit,
    WriteOptions,
    write_to_file,
    write_to_stream,
)

from ._convert import as_mesh

if TYPE_CHECKING:
    from ._convert import MeshLike


class BinaryWriter(Protocol):
    """A binary file object: anything whose ``write()`` takes bytes."""

    def write(self, data: bytes, /) -> object:
        """Writes `data`; returns how many bytes were taken (or None for all)."""
        ...


Target = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", BinaryWriter]

# The WriteOptions settings write() takes by name; the watermark has its own keyword.
OPTION_NAMES = (
    "compression",
    "compression_threshold",
    "deflate_level",
    "deterministic",
    "compact_xml",
    "vertex_precision",
    "slicer_colors",
    "progress",
)


def write(
    target: Target,
    mesh_or_arrays: MeshLike,
    *,
    unit: Unit = Unit.Millimeter,
    name: str = "",
    watermark: Optional[WatermarkConfig] = None,
    face_colors: Any = None,
    vertex_colors: Any = None,
    thumbnail: Union[bool, bytes] = True,
    **options: Any,
) -> WatermarkFit:
    """Write one mesh, or several, as a 3MF package: an object and a build item each.

    Several objects go in one call: a list of mesh-likes (named ``name 1``,
    ``name 2``, ... when ``name`` is given), a dict of name to mesh-like, or a
    trimesh ``Scene``, whose nodes become objects named after the nodes and
    placed by their 4 x 4 transforms. Each is its own object and build item.

    ``target`` is a path (``str``, ``bytes`` or ``os.PathLike``), written as
    :func:`write_to_file` does (through a temporary file, so a failed write
    leaves no partial file), or a binary file object, written from its current
    position as :func:`write_to_stream` does. ``mesh_or_arrays`` is a
    :class:`Mesh`, a ``(vertices, faces)`` pair of arrays or an object with
    ``vertices`` and ``faces`` attributes, converted by :func:`as_mesh`.
    ``unit`` and ``name`` are those of the document and of its object;
    ``watermark`` is embedded when given.

    Colour: ``face_colors`` (one row per face) or ``vertex_colors`` (one row
    per vertex), an (N, 3) or (N, 4) array of uint8 0..255 or of floats 0..1,
    is written as a colour group; one colour for everything becomes the
    object's colour. Without either keyword, a trimesh mesh keeps the face or
    vertex colours of its ``visual``; a texture is not written (a warning
    says so).

    ``thumbnail``: True (the default) stores a 256 x 256 picture of the
    model in its colours as the package thumbnail, drawn by
    :func:`render_thumbnail` (as the tool's ``convert`` does); False stores
    none; bytes are stored as the thumbnail as they are: a PNG or a JPEG,
    told apart by their first bytes (anything else raises
    :class:`InputError`). Further keywords set the
    :class:`WriteOptions` field of the same name: ``compression``,
    ``compression_threshold``, ``deflate_level``, ``deterministic``,
    ``compact_xml``, ``vertex_precision`` and ``progress`` (a callable
    ``(done, total)``, as for a progress bar).

    Everything is checked before anything is written: an unknown option
    raises ``TypeError``, a value that does not fit raises :class:`InputError`.

    Returns the :class:`WatermarkFit`: what of ``watermark`` went in (nothing
    embedded without one); a payload that did not go in whole also gives a
    :class:`WatermarkFitWarning`.
    """
    opts = _write_options(watermark, options)
    picture = _thumbnail_of(thumbnail)
    if picture is None and thumbnail:
        opts.rendered_thumbnail = ThumbnailOptions()
    parts = _parts_of(mesh_or_arrays, name)
    if len(parts) > 1 and (face_colors is not None or vertex_colors is not None):
        raise TypeError("write(): face_colors and vertex_colors go with a single mesh; "
                        "give each of several meshes its own colours (a trimesh visual)")
    builder = DocumentBuilder().set_unit(unit)
    for part_name, source, transform in parts:
        mesh = as_mesh(source)
        colors = _colors_of(source, face_colors, vertex_colors)
        object_id = builder.add_mesh_object(part_name, mesh)
        _set_colors(builder, object_id, colors)
        builder.add_build_item(object_id, transform if transform is not None else Transform())
    if picture is not None:
        builder.set_thumbnail(*picture)
    doc = builder.build()
    if isinstance(target, (str, bytes, os.PathLike)):
        # The module takes bytes paths too, though its signature names str and PathLike.
        return write_to_file(cast("str | os.PathLike[str]", target), doc, opts)
    if callable(getattr(target, "write", None)):
        return write_to_stream(cast(BinaryIO, target), doc, opts)
    raise TypeError(
        "write(): target must be a path or a binary file object with a write() "
        f"method, got {type(target).__name__}"
    )


# The first bytes of the pictures a package thumbnail may hold, with their content types.
_PICTURE_SIGNATURES = ((b"\x89PNG\r\n\x1a\n", "image/png"), (b"\xff\xd8\xff", "image/jpeg"))


def _thumbnail_of(thumbnail: Union[bool, bytes]) -> tuple[bytes, str] | None:
    """The (bytes, content type) of a picture the caller gives, or None for True and False."""
    if isinstance(thumbnail, bool):
        return None
    if not isinstance(thumbnail, (bytes, bytearray, memoryview)):
        raise TypeError(f"write(): thumbnail must be True, False or the bytes of a PNG or JPEG "
                        f"picture, got {type(thumbnail).__name__}")
    data = bytes(thumbnail)
    for signature, content_type in _PICTURE_SIGNATURES:
        if data.startswith(signature):
            return data, content_type
    raise InputError("write(): thumbnail bytes are neither a PNG nor a JPEG picture "
                     "(they start with neither signature)")


def _parts_of(source: Any, name: str) -> list[tuple[str, Any, Optional[Transform]]]:
    """The (name, mesh-like, placement) of each object to write."""
    if hasattr(source, "graph") and hasattr(source, "geometry"):  # a trimesh.Scene
        parts = []
        for node in source.graph.nodes_geometry:
            matrix, geometry = source.graph[node]
            parts.append((str(node), source.geometry[geometry], Transform.from_matrix(matrix.tolist())))
        return parts
    if isinstance(source, dict):
        return [(str(key), mesh, None) for key, mesh in source.items()]
    if isinstance(source, list) and not _is_vertex_and_face_pair(source):
        return [(f"{name} {k}" if name else "", mesh, None) for k, mesh in enumerate(source, 1)]
    return [(name, source, None)]


def _is_vertex_and_face_pair(items: list[Any]) -> bool:
    """A list of two arrays (vertices, faces), not a list of two meshes."""
    if len(items) != 2 or isinstance(items[0], Mesh) or hasattr(items[0], "vertices"):
        return False
    import numpy as np

    try:
        return bool(np.ndim(items[0]) == 2)
    except ValueError:  # rows of differing lengths: not one array
        return False


def _colors_of(source: Any, face_colors: Any, vertex_colors: Any) -> tuple[str, Any] | None:
    """("face" or "vertex", the colour rows) to write, or None."""
    if face_colors is not None and vertex_colors is not None:
        raise TypeError("write(): give face_colors or vertex_colors, not both")
    if face_colors is not None:
        return ("face", face_colors)
    if vertex_colors is not None:
        return ("vertex", vertex_colors)
    visual = getattr(source, "visual", None)
    kind = getattr(visual, "kind", None)
    if kind == "face":
        return ("face", visual.face_colors)
    if kind == "vertex":
        return ("vertex", visual.vertex_colors)
    if kind == "texture":
        import warnings

        warnings.warn("write(): the mesh's texture is not written (3MF colour groups hold "
                      "face or vertex colours only)", stacklevel=3)
    return None


def _set_colors(builder: DocumentBuilder, object_id: int, colors: tuple[str, Any] | None) -> None:
    if colors is None:
        return
    import numpy as np

    kind, rows = colors
    array = np.ascontiguousarray(rows)
    if array.dtype.kind in "iu" and array.dtype != np.uint8:
        # Integer colours other than uint8 must still hold channels 0..255.
        if array.size and (array.min() < 0 or array.max() > 255):
            raise InputError(f"{kind} colors: integer channels must lie in 0..255")
        array = array.astype(np.uint8)
    if kind == "face":
        builder.set_face_colors(object_id, array)
    else:
        builder.set_vertex_colors(object_id, array)


def _write_options(watermark: Optional[WatermarkConfig], options: dict[str, Any]) -> WriteOptions:
    unknown = [key for key in options if key not in OPTION_NAMES]
    if unknown:
        raise TypeError(
            f"write() got unknown option(s) {', '.join(map(repr, unknown))}; "
            f"the options are {', '.join(OPTION_NAMES)} (and the keywords unit, "
            "name, watermark, face_colors, vertex_colors and thumbnail)"
        )
    opts = WriteOptions()
    for key, value in options.items():
        try:
            setattr(opts, key, value)
        except TypeError as error:
            raise TypeError(f"write(): option {key}={value!r} refused: {error}") from error
    if watermark is not None:
        opts.watermark = watermark
    return opts
