// Read-only NumPy arrays over the vertex, triangle and triangle property storage of a mesh.
//
// A view of a Mesh is tied to the same anchor as the items of its list
// properties: it keeps the mesh alive, and when a binding replaces or reshapes
// the vector, the view keeps the old storage (a snapshot of the contents at
// that moment) while the mesh continues with fresh storage. A view of a
// document object's mesh keeps the Object item, and through it the document,
// alive; a document's mesh storage never changes.
#pragma once

#include <nanobind/ndarray.h>

#include <cstdint>
#include <span>
#include <type_traits>

#include "common.hpp"

namespace ovelund_3mf_python {

static_assert(sizeof(o3::Vec3f) == 3 * sizeof(float) && std::is_standard_layout_v<o3::Vec3f>);
static_assert(sizeof(o3::IndexTriangle) == 3 * sizeof(uint32_t) &&
              std::is_standard_layout_v<o3::IndexTriangle>);
static_assert(sizeof(o3::TriangleProperty) == 4 * sizeof(uint32_t) &&
              std::is_standard_layout_v<o3::TriangleProperty>);

using VertexArray = nb::ndarray<nb::numpy, const float, nb::shape<-1, 3>, nb::c_contig>;
using TriangleArray = nb::ndarray<nb::numpy, const uint32_t, nb::shape<-1, 3>, nb::c_contig>;
using PropertyArray = nb::ndarray<nb::numpy, const uint32_t, nb::shape<-1, 4>, nb::c_contig>;

// `data` as the address of `rows` rows of `Columns` `Scalar`s, or, for no
// rows, an address of its own: NumPy wants a valid one even for an empty array.
template <size_t Columns, class Scalar>
Scalar* RowData(Scalar* data, size_t rows) {
  static std::remove_const_t<Scalar> no_rows[Columns] = {};
  return rows == 0 ? no_rows : data;
}

// An (N, Columns) array over the N elements at `rows`, each `Columns` `Scalar`s.
template <class Array, class Scalar, size_t Columns, class Element>
Array Rows(std::span<const Element> rows, nb::handle owner) {
  const Scalar* data = RowData<Columns>(reinterpret_cast<const Scalar*>(rows.data()), rows.size());
  return Array(data, {rows.size(), Columns}, owner);
}

template <class Array, class Scalar, class Element>
Array RowsOfThree(std::span<const Element> rows, nb::handle owner) {
  return Rows<Array, Scalar, 3>(rows, owner);
}

}  // namespace ovelund_3mf_python
