// Bindings of Mesh: its lists and operations, array import and array views.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "array_import.hpp"
#include "array_views.hpp"
#include "bindings.hpp"
#include "member_properties.hpp"

namespace ovelund_3mf_python {
namespace {

// Adds `other` after this mesh's own elements. The order matters: refuse a mesh being written, fix
// the source, detach the items handed out, then let the core Append grow the vectors.
void AppendMesh(o3::Mesh& self, const o3::Mesh& other) {
  RequireNotBeingWritten(&self);
  // Leaving before the detaches keeps items and arrays handed out earlier attached to the mesh.
  if (other.vertices.empty()) {
    return;  // nothing is appended
  }
  // A snapshot when appending to itself: the lists grow while being read.
  std::optional<o3::Mesh> snapshot;
  if (&other == &self) {
    snapshot.emplace(other);
  }
  // When appending to itself the view must point into the snapshot, because DetachItems may move
  // the mesh's storage away and Append then grows it.
  const o3::MeshView source = snapshot ? snapshot->View() : other.View();
  // Growing a vector can reallocate it, which would leave items handed out earlier dangling. With
  // 3 vertices and one still held in Python, appending 4 leaves the held item in the old storage
  // of 3, while the mesh goes on with a copy that grows to 7; changing that item no longer changes
  // the mesh. Each vector has its own anchor, so each is detached by itself, and one with nothing
  // out is not copied.
  DetachItems(self.vertices, true);
  DetachItems(self.triangles, true);
  DetachItems(self.triangle_properties, true);
  self.Append(source);
}

// Detaches before the core call compacts the lists, so even a call that returns 0 cuts earlier
// triangle and property items off from the mesh. The vertices are not detached, and their items
// still refer into it.
size_t RemoveDegenerateTriangles(o3::Mesh& self) {
  RequireNotBeingWritten(&self);
  DetachItems(self.triangles, true);
  DetachItems(self.triangle_properties, true);
  return self.RemoveDegenerateTriangles();
}

// Uses the same anchor as the items of the `vertices` list, since AnchorFor looks it up by the
// vector's address. That is how DetachItems learns that an array is out. Unlike ItemsOf, this asks
// for an anchor even when the vector is empty.
VertexArray MeshVertexArray(nb::pointer_and_handle<o3::Mesh> self) {
  std::vector<o3::Vec3f>& vertices = self.p->vertices;
  nb::object anchor = AnchorFor(self.h, &vertices);
  return RowsOfThree<VertexArray, float>(std::span<const o3::Vec3f>(vertices), anchor);
}

// Anchored to the triangle vector alone, so replacing the vertices leaves this array attached.
TriangleArray MeshTriangleArray(nb::pointer_and_handle<o3::Mesh> self) {
  std::vector<o3::IndexTriangle>& triangles = self.p->triangles;
  nb::object anchor = AnchorFor(self.h, &triangles);
  return RowsOfThree<TriangleArray, uint32_t>(std::span<const o3::IndexTriangle>(triangles),
                                              anchor);
}

}  // namespace

void BindMesh(nb::module_& m) {
  nb::class_<o3::Mesh> mesh(
      m, "Mesh",
          "A triangle mesh: vertices, triangles (indices into the vertices) and, optionally,\n"
          "one TriangleProperty per triangle. Mesh.from_arrays builds one from NumPy\n"
          "arrays; vertex_array() and triangle_array() view it as arrays.");
  mesh.def(nb::init<>(), "An empty mesh.");
  // The setter copies the whole sequence before it detaches or replaces anything, so an item of
  // the wrong type leaves the list as it was, and assigning a mesh's own list back to it works.
  DefItemList<&o3::Mesh::vertices>(mesh, "vertices",
          "The vertices, as a list of Vec3f that refer into the mesh; assigning a\n"
          "sequence of Vec3f replaces them.");
  DefItemList<&o3::Mesh::triangles>(mesh, "triangles",
          "The triangles, as a list of IndexTriangle that refer into the mesh;\n"
          "assigning a sequence replaces them.");
  DefItemList<&o3::Mesh::triangle_properties>(mesh, "triangle_properties",
          "One TriangleProperty per triangle, or none; assigning a sequence replaces them.");
  // The calls that only read are bound straight to the core class; those that reshape vectors go
  // through the wrappers above, which check for a write in progress and detach items first.
  mesh.def_prop_ro("empty", &o3::Mesh::empty,
          "True when the mesh has no vertices and no triangles.")
      .def_prop_ro("vertex_count", &o3::Mesh::vertex_count,
          "The number of vertices.")
      .def_prop_ro("triangle_count", &o3::Mesh::triangle_count,
          "The number of triangles.")
      .def_prop_ro("has_triangle_properties", &o3::Mesh::has_triangle_properties,
          "True when the mesh has triangle properties.")
      .def("compute_bounding_box", &o3::Mesh::ComputeBoundingBox,
          "The BBox of all vertices; all zeros for an empty mesh.")
      .def("validate", &o3::Mesh::Validate,
          "Counts degenerate and out-of-range triangles (ValidationResult); changes nothing.")
      .def("remove_degenerate_triangles", &RemoveDegenerateTriangles,
          "Removes the triangles that repeat a vertex index or point past the vertices\n"
          "(with their properties); returns how many were removed. build() refuses such\n"
          "triangles.")
      .def("append", &AppendMesh, nb::arg("other"),
          "Appends the vertices and triangles of `other`, its indices shifted past this\n"
          "mesh's vertices.")
      .def("vertex_array", &MeshVertexArray,
           "The vertices as a read-only (N, 3) float32 array viewing the mesh's\n"
           "storage. It keeps the mesh alive. Replacing the vertices, append() and\n"
           "remove_degenerate_triangles() leave an array taken before them with the\n"
           "contents it had then.")
      .def("triangle_array", &MeshTriangleArray,
           "The triangles as a read-only (M, 3) uint32 array viewing the mesh's\n"
           "storage, under the same rules as vertex_array().")
      .def_static("from_arrays", &MeshFromArrays, nb::arg("vertices"), nb::arg("triangles"),
                  nb::sig("def from_arrays(vertices: numpy.ndarray, triangles: numpy.ndarray)"
                          " -> Mesh"),
          "A mesh copied from an (N, 3) vertex array of any real dtype and an (M, 3)\n"
          "triangle array of any integer dtype, with any strides (views such as\n"
          "f[:, [2, 0, 1]] included). InputError for other shapes or dtypes and for\n"
          "indices outside the uint32 range.")
      .def("__repr__", [](const o3::Mesh& self) {
        // Reads only the counts and so creates no anchor: 4 vertices and 2 triangles give
        // "Mesh(vertices=4, triangles=2)".
        return "Mesh(vertices=" + std::to_string(self.vertex_count()) +
               ", triangles=" + std::to_string(self.triangle_count()) + ")";
      });
}

}  // namespace ovelund_3mf_python
