// Meshes the watermark anchors are tried on, and the changes a file goes through on its travels.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "grid_mesh.hpp"
#include "ovelund_3mf/mesh.hpp"

namespace ovelund_3mf::testing {

// A closed torus of `around` x `across` quads, each cut into two triangles.
inline Mesh TorusMesh(uint32_t around, uint32_t across, float major = 30, float minor = 9) {
  Mesh m;
  const double pi = std::acos(-1.0);
  for (uint32_t i = 0; i < around; ++i) {
    const double u = 2 * pi * i / around;
    for (uint32_t j = 0; j < across; ++j) {
      const double v = 2 * pi * j / across;
      const double r = major + minor * std::cos(v);
      m.vertices.push_back({static_cast<float>(r * std::cos(u)), static_cast<float>(r * std::sin(u)),
                            static_cast<float>(minor * std::sin(v))});
    }
  }
  for (uint32_t i = 0; i < around; ++i) {
    for (uint32_t j = 0; j < across; ++j) {
      const uint32_t a = i * across + j, b = ((i + 1) % around) * across + j;
      const uint32_t c = ((i + 1) % around) * across + (j + 1) % across, d = i * across + (j + 1) % across;
      m.triangles.push_back({a, b, c});
      m.triangles.push_back({a, c, d});
    }
  }
  return m;
}

// A CAD-like part: a row of closed cylinders whose caps are fan-triangulated
// disks (isosceles triangles around a centre vertex) and whose sides are long
// thin quads. `segments` around each cylinder.
inline Mesh CylindersMesh(uint32_t count, uint32_t segments, float radius = 4, float height = 12) {
  Mesh m;
  const double pi = std::acos(-1.0);
  for (uint32_t k = 0; k < count; ++k) {
    const auto base = static_cast<uint32_t>(m.vertices.size());
    const float cx = 10.0f * static_cast<float>(k);
    for (float z : {0.0f, height}) {
      m.vertices.push_back({cx, 0, z});  // cap centre
      for (uint32_t s = 0; s < segments; ++s) {
        const double a = 2 * pi * s / segments;
        m.vertices.push_back({cx + static_cast<float>(radius * std::cos(a)),
                              static_cast<float>(radius * std::sin(a)), z});
      }
    }
    const uint32_t bottom = base, top = base + segments + 1;
    for (uint32_t s = 0; s < segments; ++s) {
      const uint32_t n = (s + 1) % segments;
      m.triangles.push_back({bottom, bottom + 1 + n, bottom + 1 + s});
      m.triangles.push_back({top, top + 1 + s, top + 1 + n});
      m.triangles.push_back({bottom + 1 + s, bottom + 1 + n, top + 1 + n});
      m.triangles.push_back({bottom + 1 + s, top + 1 + n, top + 1 + s});
    }
  }
  return m;
}

// A scan-like closed surface: an icosahedron subdivided `levels` times
// (20 * 4^levels near-equilateral triangles) on a sphere of radius 20, each
// vertex moved along its radius by up to `noise` of it (a fixed pseudo-random
// pattern), as sculpted and scanned models look.
inline Mesh ScanSphere(uint32_t levels, double noise) {
  const double t = (1 + std::sqrt(5.0)) / 2;
  std::vector<std::array<double, 3>> points = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                               {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<IndexTriangle> faces = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                                      {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
                                      {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
  for (uint32_t level = 0; level < levels; ++level) {
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> middles;
    const auto middle = [&](uint32_t a, uint32_t b) {
      const auto key = std::minmax(a, b);
      const auto [it, added] = middles.try_emplace(key, static_cast<uint32_t>(points.size()));
      if (added) points.push_back({(points[a][0] + points[b][0]) / 2, (points[a][1] + points[b][1]) / 2,
                                   (points[a][2] + points[b][2]) / 2});
      return it->second;
    };
    std::vector<IndexTriangle> finer;
    for (const IndexTriangle& f : faces) {
      const uint32_t ab = middle(f.v1, f.v2), bc = middle(f.v2, f.v3), ca = middle(f.v3, f.v1);
      finer.insert(finer.end(), {{f.v1, ab, ca}, {f.v2, bc, ab}, {f.v3, ca, bc}, {ab, bc, ca}});
    }
    faces = std::move(finer);
  }
  Mesh m;
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (const auto& p : points) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double jitter = noise * (2.0 * static_cast<double>(state >> 11) / 9007199254740992.0 - 1.0);
    const double scale = 20 * (1 + jitter) / std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    m.vertices.push_back({static_cast<float>(p[0] * scale), static_cast<float>(p[1] * scale),
                          static_cast<float>(p[2] * scale)});
  }
  m.triangles = std::move(faces);
  return m;
}

// Every triangle given three vertices of its own, as STL stores a mesh.
inline Mesh TriangleSoup(const Mesh& in) {
  Mesh m;
  for (const IndexTriangle& t : in.triangles) {
    const auto n = static_cast<uint32_t>(m.vertices.size());
    for (uint32_t v : {t.v1, t.v2, t.v3}) m.vertices.push_back(in.vertices[v]);
    m.triangles.push_back({n, n + 1, n + 2});
  }
  return m;
}

// The vertex list in another order (a fixed shuffle), indices following.
inline Mesh PermutedVertices(const Mesh& in) {
  std::vector<uint32_t> order(in.vertices.size());
  std::iota(order.begin(), order.end(), 0u);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (size_t i = order.size(); i > 1; --i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    std::swap(order[i - 1], order[(state >> 33) % i]);
  }
  Mesh m;
  std::vector<uint32_t> new_index(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    new_index[order[i]] = static_cast<uint32_t>(i);
    m.vertices.push_back(in.vertices[order[i]]);
  }
  for (const IndexTriangle& t : in.triangles) {
    m.triangles.push_back({new_index[t.v1], new_index[t.v2], new_index[t.v3]});
  }
  return m;
}

// Each vertex replaced by `f` of it.
template <class F>
Mesh MovedVertices(const Mesh& in, const F& f) {
  Mesh m = in;
  for (Vec3f& v : m.vertices) v = f(v);
  return m;
}

// Every triangle's corners reordered: corner j of the result is corner
// from[j] of the source (a winding turn when two are swapped).
inline Mesh ReorderedCorners(const Mesh& in, std::array<int, 3> from) {
  Mesh m = in;
  for (IndexTriangle& t : m.triangles) {
    const std::array<uint32_t, 3> v = {t.v1, t.v2, t.v3};
    t = {v[static_cast<size_t>(from[0])], v[static_cast<size_t>(from[1])], v[static_cast<size_t>(from[2])]};
  }
  return m;
}

// `value` rounded to `digits` significant decimal digits.
inline float RoundToDigits(float value, int digits) {
  if (value == 0) return 0;
  const double scale = std::pow(10.0, digits - 1 - static_cast<int>(std::floor(std::log10(std::fabs(value)))));
  return static_cast<float>(std::round(value * scale) / scale);
}

}  // namespace ovelund_3mf::testing
