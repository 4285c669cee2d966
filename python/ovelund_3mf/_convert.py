"""Turning a mesh, a pair of arrays or a mesh-like object into a Mesh."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Tuple, Union

from _ovelund_3mf import InputError, Mesh

if TYPE_CHECKING:
    from typing import Protocol

    import numpy as np
    from numpy.typing import ArrayLike

    class VerticesAndFaces(Protocol):
        """Anything with a ``vertices`` and a ``faces`` attribute (a trimesh mesh, say)."""

        @property
        def vertices(self) -> ArrayLike: ...

        @property
        def faces(self) -> ArrayLike: ...

    MeshLike = Union[Mesh, Tuple[ArrayLike, ArrayLike], VerticesAndFaces]

_UINT32_MAX = 2**32 - 1


def as_mesh(mesh_or_arrays: MeshLike) -> Mesh:
    """Return a :class:`Mesh` made from ``mesh_or_arrays``.

    Accepted are a :class:`Mesh` (returned as it is), a ``(vertices, faces)``
    pair, or any object with ``vertices`` and ``faces`` attributes, such as a
    trimesh mesh. Vertices are an (N, 3) array of any real numeric dtype,
    converted to float32; each coordinate must be finite and within float32's
    range. Faces are an (M, 3) array of vertex indices of any integer dtype, or
    of a float dtype holding whole numbers, converted to uint32; each index
    must lie in 0..4294967295. NumPy is imported only when arrays are given.

    Raises :class:`InputError` (a ``ValueError``) naming the first value that
    does not fit, with its row, and ``TypeError`` for anything that is none of
    the accepted forms.
    """
    if isinstance(mesh_or_arrays, Mesh):
        return mesh_or_arrays
    vertices, faces = _vertices_and_faces(mesh_or_arrays)
    return Mesh.from_arrays(_float32_vertices(vertices), _uint32_faces(faces))


def _vertices_and_faces(source: Any) -> tuple[Any, Any]:
    if isinstance(source, (tuple, list)):
        if len(source) != 2:
            raise TypeError(
                f"expected a (vertices, faces) pair, got a {type(source).__name__} "
                f"of {len(source)} items"
            )
        return source[0], source[1]
    if hasattr(source, "vertices") and hasattr(source, "faces"):
        return source.vertices, source.faces
    raise TypeError(
        "expected a Mesh, a (vertices, faces) pair of arrays or an object with "
        f"vertices and faces attributes, got {type(source).__name__}"
    )


def _numeric_rows_of_three(values: Any, what: str, shape: str) -> np.ndarray:
    import numpy as np

    try:
        array = np.asarray(values)
    except (TypeError, ValueError) as error:
        raise InputError(f"{what}: not a numeric array ({error})") from None
    if array.dtype.kind not in "iuf":
        raise InputError(f"{what}: expected a real numeric dtype, got {array.dtype}")
    if array.ndim != 2 or array.shape[1] != 3:
        raise InputError(f"{what}: expected shape {shape}, got {array.shape}")
    return array


def _first_offender(array: np.ndarray, bad: np.ndarray) -> tuple[int, Any]:
    row, column = (int(i) for i in next(zip(*bad.nonzero())))
    return row, array[row, column].item()


def _float32_vertices(values: Any) -> np.ndarray:
    import numpy as np

    array = _numeric_rows_of_three(values, "vertices", "(N, 3)")
    if array.dtype.kind == "f":
        not_finite = ~np.isfinite(array)
        if not_finite.any():
            row, value = _first_offender(array, not_finite)
            raise InputError(f"vertices: coordinate {value} at row {row} is not finite")
    with np.errstate(over="ignore"):
        converted = np.ascontiguousarray(array, dtype=np.float32)
    overflow = ~np.isfinite(converted)
    if overflow.any():
        row, value = _first_offender(array, overflow)
        raise InputError(f"vertices: coordinate {value} at row {row} does not fit float32")
    return converted


def _uint32_faces(values: Any) -> np.ndarray:
    import numpy as np

    array = _numeric_rows_of_three(values, "faces", "(M, 3)")
    if array.dtype.kind == "f":
        with np.errstate(invalid="ignore"):
            fractional = ~np.isfinite(array) | (array != np.floor(array))
        if fractional.any():
            row, value = _first_offender(array, fractional)
            raise InputError(f"faces: index {value} at row {row} is not a whole number")
    if array.dtype.kind != "u":
        negative = array < 0
        if negative.any():
            row, value = _first_offender(array, negative)
            raise InputError(f"faces: index {value} at row {row} is negative")
    too_large = array > _UINT32_MAX
    if too_large.any():
        row, value = _first_offender(array, too_large)
        raise InputError(f"faces: index {value} at row {row} does not fit uint32")
    return np.ascontiguousarray(array, dtype=np.uint32)
