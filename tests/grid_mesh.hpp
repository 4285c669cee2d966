// A deterministic wavy grid surface, the large mesh of tests and benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "ovelund_3mf/mesh.hpp"

namespace ovelund_3mf::testing {

// cols x rows quads: (cols + 1) x (rows + 1) vertices and 2 x cols x rows triangles.
inline Mesh GridMesh(uint32_t cols, uint32_t rows) {
  Mesh m;
  m.vertices.reserve(static_cast<size_t>(cols + 1) * (rows + 1));
  m.triangles.reserve(2 * static_cast<size_t>(cols) * rows);
  for (uint32_t y = 0; y <= rows; ++y) {
    for (uint32_t x = 0; x <= cols; ++x) {
      const uint32_t h = (x * 2654435761u) ^ (y * 40503u);
      m.vertices.push_back({static_cast<float>(x) * 0.1f, static_cast<float>(y) * 0.1f,
                            static_cast<float>(h % 1000) * 0.001f});
    }
  }
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < cols; ++x) {
      const uint32_t a = y * (cols + 1) + x;
      const uint32_t b = a + cols + 1;
      m.triangles.push_back({a, a + 1, b + 1});
      m.triangles.push_back({a, b + 1, b});
    }
  }
  return m;
}

// A near-square grid of at least `triangles` triangles, with about half as many vertices.
inline Mesh GridSurface(size_t triangles) {
  const uint32_t cols = std::max<uint32_t>(1, static_cast<uint32_t>(std::sqrt(triangles / 2.0)));
  const uint32_t rows = static_cast<uint32_t>((triangles + 2 * cols - 1) / (2 * cols));
  return GridMesh(cols, rows);
}

}  // namespace ovelund_3mf::testing
