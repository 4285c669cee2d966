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

// A mesh of (N, 3) vertices of any real dtype and (M, 3) triangles of any
// integer dtype, in host memory, with any strides (copied as they are read).
o3::Mesh MeshFromArrays(const AnyArray& vertices, const AnyArray& triangles);

}  // namespace ovelund_3mf_python
