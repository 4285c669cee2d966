// Checks and copies of the vertex and triangle arrays given to Mesh.from_arrays.
#include "array_import.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "strided_array.hpp"

namespace ovelund_3mf_python {

// Matches one exact element type: kind, width and a single lane must all agree. The copy functions
// use it to decide whether a raw memory copy is possible.
bool IsDtype(const AnyArray& array, nb::dlpack::dtype_code code, uint8_t bits) {
  const nb::dlpack::dtype dtype = array.dtype();
  return dtype.code == static_cast<uint8_t>(code) && dtype.bits == bits && dtype.lanes == 1;
}

// Must run before any element is read, since the copies below dereference the array's data pointer
// on the CPU.
void RequireHostMemory(const AnyArray& array, const char* name) {
  if (array.device_type() != nb::device::cpu::value) {
    throw nb::type_error((std::string(name) + ": array must reside in host memory").c_str());
  }
}

// Builds the type name for error messages: Int with 64 bits gives "int64", and Float with 32 bits
// and 4 lanes gives "float32 x4". Bool returns early, so its name carries no width.
std::string DtypeName(const AnyArray& array) {
  const nb::dlpack::dtype dtype = array.dtype();
  std::string kind;
  switch (static_cast<nb::dlpack::dtype_code>(dtype.code)) {
    case nb::dlpack::dtype_code::Int: kind = "int"; break;
    case nb::dlpack::dtype_code::UInt: kind = "uint"; break;
    case nb::dlpack::dtype_code::Float: kind = "float"; break;
    case nb::dlpack::dtype_code::Complex: kind = "complex"; break;
    case nb::dlpack::dtype_code::Bool: return "bool";
    default: kind = "dtype code " + std::to_string(dtype.code) + " of "; break;
  }
  return kind + std::to_string(dtype.bits) + (dtype.lanes == 1 ? "" : " x" + std::to_string(dtype.lanes));
}

// Accepts signed and unsigned integers of any width. Bool has its own type code and is therefore
// refused.
bool IsIntegerDtype(const AnyArray& array) {
  const auto code = static_cast<nb::dlpack::dtype_code>(array.dtype().code);
  return array.dtype().lanes == 1 &&
         (code == nb::dlpack::dtype_code::Int || code == nb::dlpack::dtype_code::UInt);
}

namespace {

// Strides count elements, not bytes. A packed C-order array has strides (3, 1), while a
// column-major array of 4 rows has (1, 4) and takes the element-wise path.
bool IsRowMajorTriples(const AnyArray& array) {
  return array.stride(0) == 3 && array.stride(1) == 1;
}

// The dimension count is tested first because a one-dimensional array has no shape(1).
bool HasRowsOfThree(const AnyArray& array) {
  return array.ndim() == 2 && array.shape(1) == 3;
}

// Float32 rows in order are copied at once; any other real dtype and any
// strides element by element.
void CopyVertices(const AnyArray& array, std::vector<o3::Vec3f>& vertices) {
  if (IsDtype(array, nb::dlpack::dtype_code::Float, 32) && IsRowMajorTriples(array)) {
    // Relies on Vec3f being exactly three packed floats, so its layout must not gain fields or
    // padding.
    std::memcpy(vertices.data(), array.data(), vertices.size() * sizeof(o3::Vec3f));
    return;
  }
  VisitRealRows(array, "vertices", [&](auto rows) {
    for (size_t i = 0; i < vertices.size(); ++i) {
      // Values pass through double and are then narrowed, so float64 input is rounded to float
      // precision.
      vertices[i] = {static_cast<float>(ToDouble(rows.at(i, 0))), static_cast<float>(ToDouble(rows.at(i, 1))),
                     static_cast<float>(ToDouble(rows.at(i, 2)))};
    }
  });
}

// Uint32 rows in order are copied at once; any other integer dtype and any
// strides element by element, each index checked.
void CopyTriangles(const AnyArray& array, std::vector<o3::IndexTriangle>& triangles) {
  if (IsDtype(array, nb::dlpack::dtype_code::UInt, 32) && IsRowMajorTriples(array)) {
    std::memcpy(triangles.data(), array.data(), triangles.size() * sizeof(o3::IndexTriangle));
    return;
  }
  if (!IsIntegerDtype(array)) {
    throw o3::InputError("triangles: expected an integer dtype, got " + DtypeName(array));
  }
  VisitRealRows(array, "triangles", [&](auto rows) {
    // The generic lambda must also compile for floating-point rows, for which this branch is
    // discarded. The dtype check above keeps such arrays from reaching it at run time.
    if constexpr (std::is_integral_v<typename decltype(rows)::Element>) {
      for (size_t i = 0; i < triangles.size(); ++i) {
        triangles[i] = {CheckedIndex(rows.at(i, 0), "triangles", i, 0), CheckedIndex(rows.at(i, 1), "triangles", i, 1),
                        CheckedIndex(rows.at(i, 2), "triangles", i, 2)};
      }
    }
  });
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
  // If either array has no rows the mesh comes back wholly empty, even when the other has data.
  // Shapes are already checked by then, but dtypes are not.
  if (vertices.shape(0) == 0 || triangles.shape(0) == 0) {
    return mesh;
  }
  // Sizing comes first because both copy functions take their row count from the vector and write
  // into existing elements.
  mesh.vertices.resize(vertices.shape(0));
  mesh.triangles.resize(triangles.shape(0));
  CopyVertices(vertices, mesh.vertices);
  CopyTriangles(triangles, mesh.triangles);
  return mesh;
}

}  // namespace ovelund_3mf_python
