// Owned triangle meshes, read-only views over mesh arrays, and mesh checks.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf {

// At or below this squared cross-product length a triangle is degenerate.
inline constexpr float kDegenerateAreaEpsilon = 1e-12f;
// Loops over more than this many bytes of vertices or triangles run on OpenMP threads.
inline constexpr size_t kParallelMinBytes = 1'200'000;

// A non-owning view of a mesh's three arrays. The arrays must outlive its use.
struct MeshView {
  std::span<const Vec3f> vertices;
  std::span<const IndexTriangle> triangles;
  std::span<const TriangleProperty> triangle_properties;
};

// A triangle mesh that owns its arrays. Moving it keeps each array's storage in
// place, so views taken before a move stay valid.
struct Mesh {
  std::vector<Vec3f> vertices;
  std::vector<IndexTriangle> triangles;
  // Empty, or one entry per triangle.
  std::vector<TriangleProperty> triangle_properties;

  size_t vertex_count() const { return vertices.size(); }
  size_t triangle_count() const { return triangles.size(); }
  bool has_triangle_properties() const { return !triangle_properties.empty(); }
  bool empty() const { return vertices.empty() || triangles.empty(); }

  // A view over this mesh's arrays.
  MeshView View() const { return {vertices, triangles, triangle_properties}; }

  // Appends another mesh, shifting its indices past this mesh's vertices.
  // `other` must not view this mesh's own arrays.
  void Append(const MeshView& other);
  // Counts degenerate and out-of-range triangles.
  ValidationResult Validate() const;
  // Removes degenerate and out-of-range triangles; returns how many.
  size_t RemoveDegenerateTriangles();
  // The box of all vertices; all zeros for an empty mesh.
  BBox ComputeBoundingBox() const;
};

}  // namespace ovelund_3mf
