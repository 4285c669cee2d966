"""write(): one call from a mesh or a pair of arrays to a 3MF package."""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Any, BinaryIO, Optional, Protocol, Union, cast

from _ovelund_3mf import (
    DocumentBuilder,
    Unit,
    WatermarkConfig,
    WriteOptions,
    write_to_file,
    write_to_stream,
)

from ._convert import as_mesh

if TYPE_CHECKING:
    from ._convert import MeshLike


class BinaryWriter(Protocol):
    """A binary file object: anything whose ``write()`` takes bytes."""

    def write(self, data: bytes, /) -> object: ...


Target = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", BinaryWriter]

# The WriteOptions settings write() takes by name; the watermark has its own keyword.
OPTION_NAMES = (
    "compression",
    "compression_threshold",
    "deflate_level",
    "deterministic",
    "compact_xml",
    "vertex_precision",
    "progress",
)


def write(
    target: Target,
    mesh_or_arrays: MeshLike,
    *,
    unit: Unit = Unit.Millimeter,
    name: str = "",
    watermark: Optional[WatermarkConfig] = None,
    **options: Any,
) -> None:
    """Write one mesh as a 3MF package with one object and one build item.

    ``target`` is a path (``str``, ``bytes`` or ``os.PathLike``), written as
    :func:`write_to_file` does (through a temporary file, so a failed write
    leaves no partial file), or a binary file object, written from its current
    position as :func:`write_to_stream` does. ``mesh_or_arrays`` is a
    :class:`Mesh`, a ``(vertices, faces)`` pair of arrays or an object with
    ``vertices`` and ``faces`` attributes, converted by :func:`as_mesh`.
    ``unit`` and ``name`` are those of the document and of its object;
    ``watermark`` is embedded when given. Further keywords set the
    :class:`WriteOptions` field of the same name: ``compression``,
    ``compression_threshold``, ``deflate_level``, ``deterministic``,
    ``compact_xml``, ``vertex_precision`` and ``progress`` (a callable
    ``(done, total)``, as for a progress bar).

    Everything is checked before anything is written: an unknown option
    raises ``TypeError``, a value that does not fit raises :class:`InputError`.
    """
    opts = _write_options(watermark, options)
    mesh = as_mesh(mesh_or_arrays)
    builder = DocumentBuilder().set_unit(unit)
    builder.add_build_item(builder.add_mesh_object(name, mesh))
    doc = builder.build()
    if isinstance(target, (str, bytes, os.PathLike)):
        # The module takes bytes paths too, though its signature names str and PathLike.
        write_to_file(cast("str | os.PathLike[str]", target), doc, opts)
    elif callable(getattr(target, "write", None)):
        write_to_stream(cast(BinaryIO, target), doc, opts)
    else:
        raise TypeError(
            "write(): target must be a path or a binary file object with a write() "
            f"method, got {type(target).__name__}"
        )


def _write_options(watermark: Optional[WatermarkConfig], options: dict[str, Any]) -> WriteOptions:
    unknown = [key for key in options if key not in OPTION_NAMES]
    if unknown:
        raise TypeError(
            f"write() got unknown option(s) {', '.join(map(repr, unknown))}; "
            f"the options are {', '.join(OPTION_NAMES)} (and the keywords unit, "
            "name and watermark)"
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
