"""One merged mesh of a 3MF package's build: every item placed, components resolved."""

from __future__ import annotations

from typing import TYPE_CHECKING, BinaryIO, Dict, List, Tuple, Union

from _ovelund_3mf import Document, InputError, Object, Transform, read

if TYPE_CHECKING:
    import os

    import numpy as np
    from numpy.typing import NDArray

    Placement = NDArray[np.float64]
    PackageSource = Union[bytes, bytearray, memoryview, str, os.PathLike[str], BinaryIO]


def _affine(transform: Transform) -> "Placement":
    """The 4 x 3 float64 matrix of ``transform`` acting on row vectors: rotation rows, then translation."""
    import numpy as np

    return np.asarray(transform.m, dtype=np.float64).reshape(4, 3)


def _compose(inner: "Placement", outer: "Placement") -> "Placement":
    """The row-vector matrix of ``inner`` applied first, then ``outer``."""
    import numpy as np

    return np.vstack([inner[:3] @ outer[:3], inner[3] @ outer[:3] + outer[3]])


def _placed_meshes(objects: Dict[int, Object], object_id: int, placement: "Placement",
                   path: Tuple[int, ...], out: List[Tuple[Object, "Placement"]]) -> None:
    """Appends each mesh object reached from ``object_id`` with its placement; refuses cycles."""
    if object_id in path:
        raise InputError(f"read_mesh: object {object_id} contains itself through its components")
    obj = objects.get(object_id)
    if obj is None:
        raise InputError(f"read_mesh: the build names object {object_id}, which is not in the package")
    if not obj.components:
        out.append((obj, placement))
        return
    for component in obj.components:
        _placed_meshes(objects, component.object_id, _compose(_affine(component.transform), placement),
                       path + (object_id,), out)


def build_meshes(doc: Document) -> List[Tuple[Object, "Placement"]]:
    """Every mesh object of the build with its placement (a 4 x 3 row-vector matrix), in build order."""
    objects = {obj.id: obj for obj in doc.objects}
    out: List[Tuple[Object, "Placement"]] = []
    for item in doc.build_items:
        _placed_meshes(objects, item.object_id, _affine(item.transform), (), out)
    return out


def read_mesh(source: PackageSource) -> Tuple["NDArray[np.float32]", "NDArray[np.uint32]"]:
    """Return ``(vertices, faces)``: the whole build of a 3MF package as one mesh.

    ``source`` is what :func:`read` takes: bytes or any bytes-like object, a
    path, or a binary file object. Every build item's transform is applied,
    component objects are resolved into the meshes they place (their transforms
    composed), and all meshes are merged in build order: ``vertices`` is a new
    (N, 3) float32 array, ``faces`` a new (M, 3) uint32 array of indices into
    it. An object placed twice appears twice. Both arrays are empty (shape
    (0, 3)) for a package without any build item.

    Raises :class:`InputError` (a ``ValueError``) for an invalid package,
    :class:`IOError` when a path cannot be read.
    """
    import numpy as np

    doc = read(source)
    vertex_parts = []
    face_parts = []
    offset = 0
    for obj, placement in build_meshes(doc):
        vertices = obj.vertex_array().astype(np.float64)
        if offset + len(vertices) > 2**32:
            raise InputError("read_mesh: the merged build has more vertices than uint32 indices reach")
        vertex_parts.append((vertices @ placement[:3] + placement[3]).astype(np.float32))
        face_parts.append(obj.triangle_array() + np.uint32(offset))
        offset += len(vertices)
    if not vertex_parts:
        return np.zeros((0, 3), np.float32), np.zeros((0, 3), np.uint32)
    return np.concatenate(vertex_parts), np.concatenate(face_parts).astype(np.uint32, copy=False)
