"""One merged mesh of a 3MF package's build: every item placed, components resolved."""

from __future__ import annotations

from typing import TYPE_CHECKING, BinaryIO, Tuple, Union

from _ovelund_3mf import merge_build, read

if TYPE_CHECKING:
    import os

    import numpy as np
    from numpy.typing import NDArray

    PackageSource = Union[bytes, bytearray, memoryview, str, os.PathLike[str], BinaryIO]


def read_mesh(source: PackageSource) -> Tuple["NDArray[np.float32]", "NDArray[np.uint32]"]:
    """Return ``(vertices, faces)``: the whole build of a 3MF package as one mesh.

    ``source`` is what :func:`read` takes: bytes or any bytes-like object, a
    path, or a binary file object. Every build item's transform is applied,
    component objects are resolved into the meshes they place (their transforms
    composed), and all meshes are merged in build order: ``vertices`` is a new
    (N, 3) float32 array, ``faces`` a new (M, 3) uint32 array of indices into
    it. An object placed twice appears twice. Both arrays are empty (shape
    (0, 3)) for a package without any build item. This is :func:`merge_build`
    of :func:`read`; both run without the interpreter lock.

    Raises :class:`InputError` (a ``ValueError``) for an invalid package and
    for a build with more vertices than uint32 indices reach,
    :class:`IOError` when a path cannot be read.
    """
    return merge_build(read(source))
