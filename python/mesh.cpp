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

void AppendMesh(o3::Mesh& self, const o3::Mesh& other) {
  RequireNotBeingWritten(&self);
  if (other.vertices.empty()) {
    return;  // nothing is appended
  }
  // A snapshot when appending to itself: the lists grow while being read.
  std::optional<o3::Mesh> snapshot;
  if (&other == &self) {
    snapshot.emplace(other);
  }
  const o3::MeshView source = snapshot ? snapshot->View() : other.View();
  DetachItems(self.vertices, true);
  DetachItems(self.triangles, true);
  DetachItems(self.triangle_properties, true);
  self.Append(source);
}

size_t RemoveDegenerateTriangles(o3::Mesh& self) {
  RequireNotBeingWritten(&self);
  DetachItems(self.triangles, true);
  DetachItems(self.triangle_properties, true);
  return self.RemoveDegenerateTriangles();
}

VertexArray MeshVertexArray(nb::pointer_and_handle<o3::Mesh> self) {
  std::vector<o3::Vec3f>& vertices = self.p->vertices;
  nb::object anchor = AnchorFor(self.h, &vertices);
  return RowsOfThree<VertexArray, float>(std::span<const o3::Vec3f>(vertices), anchor);
}

TriangleArray MeshTriangleArray(nb::pointer_and_handle<o3::Mesh> self) {
  std::vector<o3::IndexTriangle>& triangles = self.p->triangles;
  nb::object anchor = AnchorFor(self.h, &triangles);
  return RowsOfThree<TriangleArray, uint32_t>(std::span<const o3::IndexTriangle>(triangles),
                                              anchor);
}

}  // namespace

void BindMesh(nb::module_& m) {
  nb::class_<o3::Mesh> mesh(m, "Mesh");
  mesh.def(nb::init<>());
  DefItemList<&o3::Mesh::vertices>(mesh, "vertices");
  DefItemList<&o3::Mesh::triangles>(mesh, "triangles");
  DefItemList<&o3::Mesh::triangle_properties>(mesh, "triangle_properties");
  mesh.def_prop_ro("empty", &o3::Mesh::empty)
      .def_prop_ro("vertex_count", &o3::Mesh::vertex_count)
      .def_prop_ro("triangle_count", &o3::Mesh::triangle_count)
      .def_prop_ro("has_triangle_properties", &o3::Mesh::has_triangle_properties)
      .def("compute_bounding_box", &o3::Mesh::ComputeBoundingBox)
      .def("validate", &o3::Mesh::Validate)
      .def("remove_degenerate_triangles", &RemoveDegenerateTriangles)
      .def("append", &AppendMesh, nb::arg("other"))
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
                          " -> Mesh"))
      .def("__repr__", [](const o3::Mesh& self) {
        return "Mesh(vertices=" + std::to_string(self.vertex_count()) +
               ", triangles=" + std::to_string(self.triangle_count()) + ")";
      });
}

}  // namespace ovelund_3mf_python
