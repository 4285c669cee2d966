"""Shared fixtures of the Python tests: small meshes, arrays and built documents."""

import numpy as np
import pytest

import _ovelund_3mf as o3

TETRA_VERTICES = np.array(
    [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], dtype=np.float32
)
TETRA_TRIANGLES = np.array(
    [[0, 2, 1], [0, 1, 3], [1, 2, 3], [0, 3, 2]], dtype=np.uint32
)


def grid_arrays(n):
    """A flat n x n vertex grid and its 2 (n-1)^2 triangles as float32/uint32 arrays."""
    xs, ys = np.meshgrid(np.arange(n, dtype=np.float32), np.arange(n, dtype=np.float32))
    vertices = np.stack([xs.ravel(), ys.ravel(), np.zeros(n * n, np.float32)], axis=1)
    idx = np.arange(n * n, dtype=np.uint32).reshape(n, n)
    a, b = idx[:-1, :-1].ravel(), idx[:-1, 1:].ravel()
    c, d = idx[1:, :-1].ravel(), idx[1:, 1:].ravel()
    triangles = np.concatenate([np.stack([a, b, c], 1), np.stack([b, d, c], 1)])
    return np.ascontiguousarray(vertices), np.ascontiguousarray(triangles)


def single_object_document(mesh, name="box"):
    builder = o3.DocumentBuilder()
    builder.add_build_item(builder.add_mesh_object(name, mesh))
    return builder.build()


@pytest.fixture
def tetra():
    return o3.Mesh.from_arrays(TETRA_VERTICES, TETRA_TRIANGLES)


@pytest.fixture
def tetra_doc(tetra):
    return single_object_document(tetra)
