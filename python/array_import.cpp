// Checks and copies of the vertex and triangle arrays given to Mesh.from_arrays.
#include "array_import.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ovelund_3mf_python {

bool IsDtype(const AnyArray& array, nb::dlpack::dtype_code code, uint8_t bits) {
  const nb::dlpack::dtype dtype = array.dtype();
  return dtype.code == static_cast<uint8_t>(code) && dtype.bits == bits && dtype.lanes == 1;
}

void RequireHostMemory(const AnyArray& array, const char* name) {
  if (array.device_type() != nb::device::cpu::value) {
    throw nb::type_error((std::string(name) + ": array must reside in host memory").c_str());
  }
}

namespace {

bool IsRowMajorTriples(const AnyArray& array) {
  return array.stride(0) == 3 && array.stride(1) == 1;
}

bool HasRowsOfThree(const AnyArray& array) {
  return array.ndim() == 2 && array.shape(1) == 3;
}

void CopyVertices(const AnyArray& array, std::vector<o3::Vec3f>& vertices) {
  const bool is_f32 = IsDtype(array, nb::dlpack::dtype_code::Float, 32);
  const bool is_f64 = IsDtype(array, nb::dlpack::dtype_code::Float, 64);
  if (!is_f32 && !is_f64) {
    throw o3::InputError("vertices: expected float32 or float64 dtype");
  }
  if (!IsRowMajorTriples(array)) {
    throw o3::InputError("vertices: array must be C-contiguous");
  }
  if (is_f32) {
    std::memcpy(vertices.data(), array.data(), vertices.size() * sizeof(o3::Vec3f));
    return;
  }
  const auto* source = static_cast<const double*>(array.data());
  for (o3::Vec3f& v : vertices) {
    v = {static_cast<float>(source[0]), static_cast<float>(source[1]),
         static_cast<float>(source[2])};
    source += 3;
  }
}

// Copies signed indices, refusing any outside the uint32 range.
template <class Index>
void CopySignedIndices(const Index* source, std::vector<o3::IndexTriangle>& triangles) {
  auto checked = [](Index value) {
    if (value < 0 || static_cast<uint64_t>(value) > UINT32_MAX) {
      throw o3::InputError("triangles: vertex index out of uint32 range");
    }
    return static_cast<uint32_t>(value);
  };
  for (o3::IndexTriangle& t : triangles) {
    t.v1 = checked(source[0]);
    t.v2 = checked(source[1]);
    t.v3 = checked(source[2]);
    source += 3;
  }
}

void CopyTriangles(const AnyArray& array, std::vector<o3::IndexTriangle>& triangles) {
  const bool is_u32 = IsDtype(array, nb::dlpack::dtype_code::UInt, 32);
  const bool is_i32 = IsDtype(array, nb::dlpack::dtype_code::Int, 32);
  const bool is_i64 = IsDtype(array, nb::dlpack::dtype_code::Int, 64);
  if (!is_u32 && !is_i32 && !is_i64) {
    throw o3::InputError("triangles: expected uint32, int32, or int64 dtype");
  }
  if (!IsRowMajorTriples(array)) {
    throw o3::InputError("triangles: array must be C-contiguous");
  }
  if (is_u32) {
    std::memcpy(triangles.data(), array.data(), triangles.size() * sizeof(o3::IndexTriangle));
  } else if (is_i32) {
    CopySignedIndices(static_cast<const int32_t*>(array.data()), triangles);
  } else {
    CopySignedIndices(static_cast<const int64_t*>(array.data()), triangles);
  }
}

}  // namespace

o3::Mesh MeshFromArrays(const AnyArray& vertices, const AnyArray& triangles) {
  RequireHostMemory(vertices, "vertices");
  RequireHostMemory(triangles, "triangles");
  if (!HasRowsOfThree(vertices)) {
    throw o3::InputError("vertices: expected shape (N, 3)");
  }
  if (!HasRowsOfThree(triangles)) {
    throw o3::InputError("triangles: expected shape (M, 3)");
  }
  o3::Mesh mesh;
  if (vertices.shape(0) == 0 || triangles.shape(0) == 0) {
    return mesh;
  }
  mesh.vertices.resize(vertices.shape(0));
  mesh.triangles.resize(triangles.shape(0));
  CopyVertices(vertices, mesh.vertices);
  CopyTriangles(triangles, mesh.triangles);
  return mesh;
}

}  // namespace ovelund_3mf_python
