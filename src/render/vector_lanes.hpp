// Small vectors the renderer computes on four lanes at a time, one instruction per operation on any x86-64.
#pragma once

#include <cstdint>
#include <cstring>

#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::detail {

using Floats = float __attribute__((vector_size(16)));
using Ints = int32_t __attribute__((vector_size(16)));
// Four 16-bit lanes: the nearest samples of a corner on the screen.
using SampleLanes = int16_t __attribute__((vector_size(8)));

// Minimum and maximum as selects, which compile without branches (for the
// corners of triangles their outcome follows no pattern), lane by lane on
// vectors. A NaN `a` gives `b`.
template <typename T>
T Min(T a, T b) {
  return a < b ? a : b;
}
template <typename T>
T Max(T a, T b) {
  return a > b ? a : b;
}

inline Floats Splat(double v) {
  const auto f = static_cast<float>(v);
  return Floats{f, f, f, f};
}

// The coordinates of four consecutive vertices, one vector per axis.
struct FourVertices {
  static_assert(sizeof(Vec3f) == 3 * sizeof(float), "vertices are packed");
  Floats xs, ys, zs;

  explicit FourVertices(const Vec3f* first) {
    Floats a, b, c;
    const auto* bytes = reinterpret_cast<const unsigned char*>(first);
    std::memcpy(&a, bytes, sizeof(a));
    std::memcpy(&b, bytes + sizeof(a), sizeof(b));
    std::memcpy(&c, bytes + 2 * sizeof(a), sizeof(c));
    xs = Floats{a[0], a[3], b[2], c[1]};
    ys = Floats{a[1], b[0], b[3], c[2]};
    zs = Floats{a[2], b[1], c[0], c[3]};
  }
};

// One row of a placement: the x, y and z coefficients, then the offset.
struct PlacementRow {
  Floats coefficient[4];

  Floats Of(const FourVertices& v) const {
    return v.xs * coefficient[0] + v.ys * coefficient[1] + v.zs * coefficient[2] + coefficient[3];
  }
};

}  // namespace ovelund_3mf::detail
