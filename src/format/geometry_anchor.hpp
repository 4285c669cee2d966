// The geometry anchor: the corner of a triangle that its shape alone singles out.
#pragma once

#include <array>
#include <cmath>

#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::detail {

// Two edges count as different when their squared lengths differ by at least
// this share of the longest squared length.
inline constexpr double kAnchorGap = 0.05;
// The writer counts a triangle as carrying a bit only when its gaps stay this
// far from kAnchorGap: rounding to 6 digits or to 0.0001 mm moves a gap of a
// 0.1 mm triangle in a 100 mm part by less than 0.01.
inline constexpr double kCarrierMargin = 0.02;
// Detection passes over triangles whose gaps lie this close to kAnchorGap,
// where the corner found is a coin toss; every carrier is outside it.
inline constexpr double kReadMargin = 0.005;

// How a triangle's edges compare, for finding its anchor corner.
struct TriangleShape {
  int longest = -1;  // corner opposite the longest edge (edge i lies opposite corner i)
  int shortest = -1;
  double long_gap = 0;   // (longest - middle) / longest, on squared lengths
  double short_gap = 0;  // (middle - shortest) / longest

  // The anchor corner: 0, 1 or 2, its position among the three; -1 when none
  // is clear by `margin`. The corner opposite the edge longer than both others
  // by kAnchorGap, else opposite the edge shorter than both others by it. A gap
  // within `margin` of kAnchorGap gives -1, so that a corner found with a
  // margin is found with any smaller one, even after the coordinates moved a
  // little.
  int AnchorCorner(double margin) const {
    if (longest < 0) return -1;
    if (long_gap >= kAnchorGap + margin) return longest;
    if (long_gap < kAnchorGap - margin && short_gap >= kAnchorGap + margin) return shortest;
    return -1;
  }
};

// The shape of the triangle (a, b, c), in double precision. Lengths are
// compared as ratios, which moving, rotating, mirroring and uniform scaling
// keep. A triangle with non-finite coordinates or all corners equal has no
// anchor.
inline TriangleShape ShapeOf(const Vec3f& a, const Vec3f& b, const Vec3f& c) {
  const auto squared = [](const Vec3f& p, const Vec3f& q) {
    const double dx = double{p.x} - q.x, dy = double{p.y} - q.y, dz = double{p.z} - q.z;
    return dx * dx + dy * dy + dz * dz;
  };
  const std::array<double, 3> edge = {squared(b, c), squared(c, a), squared(a, b)};
  const int longest = edge[0] >= edge[1] ? (edge[0] >= edge[2] ? 0 : 2) : (edge[1] >= edge[2] ? 1 : 2);
  const int shortest = edge[0] < edge[1] ? (edge[0] < edge[2] ? 0 : 2) : (edge[1] < edge[2] ? 1 : 2);
  const double top = edge[static_cast<size_t>(longest)];
  if (!(top > 0) || !std::isfinite(top) || longest == shortest) return {};
  const double middle = edge[static_cast<size_t>(3 - longest - shortest)];
  return {longest, shortest, (top - middle) / top, (middle - edge[static_cast<size_t>(shortest)]) / top};
}

}  // namespace ovelund_3mf::detail
