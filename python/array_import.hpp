// Mesh.from_arrays: a Mesh copied from two n-dimensional arrays after checking them.
#pragma once

#include <nanobind/ndarray.h>

#include "common.hpp"

namespace ovelund_3mf_python {

using AnyArray = nb::ndarray<nb::ro>;

// A mesh of (N, 3) float32 or float64 vertices and (M, 3) uint32, int32 or
// int64 triangles, both C-contiguous in host memory.
o3::Mesh MeshFromArrays(const AnyArray& vertices, const AnyArray& triangles);

}  // namespace ovelund_3mf_python
