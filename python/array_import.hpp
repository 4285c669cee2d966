// Mesh.from_arrays: a Mesh copied from two n-dimensional arrays after checking them.
#pragma once

#include <nanobind/ndarray.h>

#include "common.hpp"

namespace ovelund_3mf_python {

using AnyArray = nb::ndarray<nb::ro>;

// Whether `array` holds scalars of the given kind and width.
bool IsDtype(const AnyArray& array, nb::dlpack::dtype_code code, uint8_t bits);

// TypeError "<name>: array must reside in host memory" for device memory.
void RequireHostMemory(const AnyArray& array, const char* name);

// A mesh of (N, 3) float32 or float64 vertices and (M, 3) uint32, int32 or
// int64 triangles, both C-contiguous in host memory.
o3::Mesh MeshFromArrays(const AnyArray& vertices, const AnyArray& triangles);

}  // namespace ovelund_3mf_python
