// Torus generation: a grid of (ring, side) vertices closed in both directions.
#include "torus_mesh.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace ovelund_3mf::cli {

// Builds the torus in two passes over one grid: first the vertices, ring by ring, then two
// triangles for each grid cell. The second pass relies on the order of the first, where vertex (i,
// j) has index i * sides + j. The seams reuse the first ring and side instead of duplicating
// vertices, which closes the surface.
Mesh MakeTorus(uint32_t rings, uint32_t sides, float major_radius, float minor_radius) {
  if (rings < 3 || sides < 3)
    throw std::invalid_argument("a torus needs at least 3 rings and sides");
  Mesh mesh;
  mesh.vertices.reserve(size_t{rings} * sides);
  mesh.triangles.reserve(size_t{rings} * sides * 2);
  const double step_u = 2 * std::numbers::pi / rings;
  const double step_v = 2 * std::numbers::pi / sides;
  for (uint32_t i = 0; i < rings; ++i) {
    for (uint32_t j = 0; j < sides; ++j) {
      const double u = i * step_u;
      const double v = j * step_v;
      // Distance from the z axis: with radii 30 and 10 it is 40 at v = 0 and 20 at v = pi.
      const double r = major_radius + minor_radius * std::cos(v);
      mesh.vertices.push_back({static_cast<float>(r * std::cos(u)),
                               static_cast<float>(r * std::sin(u)),
                               static_cast<float>(minor_radius * (1 + std::sin(v)))});
    }
  }
  // Wraps both ways: with 3 rings and 4 sides, at(3, 1) is 1 and at(2, 4) is 8.
  const auto at = [&](uint32_t i, uint32_t j) { return (i % rings) * sides + (j % sides); };
  for (uint32_t i = 0; i < rings; ++i) {
    for (uint32_t j = 0; j < sides; ++j) {
      const uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      // Both triangles share the diagonal a-c and cross it in opposite directions, which keeps
      // their winding consistent.
      mesh.triangles.push_back({a, b, c});
      mesh.triangles.push_back({a, c, d});
    }
  }
  return mesh;
}

}  // namespace ovelund_3mf::cli
