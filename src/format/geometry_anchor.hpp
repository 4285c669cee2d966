// The geometry anchor: the corner of a triangle that its shape alone singles out.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "format/triangle_rotation.hpp"
#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::detail {

// Squared edge lengths are compared as shares of the longest one. The edge
// that stands out from the middle one by more, the longest or the shortest,
// names the anchor: the corner opposite it. It must stand out by at least
// kAnchorGap; a triangle closer to equilateral has no anchor.
inline constexpr double kAnchorGap = 0.05;
// The writer counts a triangle as carrying a bit only when the choice is
// clear by this margin (both gaps against each other, and the larger against
// kAnchorGap). Rounding to 6 digits or to 0.0001 mm moves the gaps of a
// 0.1 mm triangle in a 100 mm part by well under the 0.007 between this
// margin and kReadMargin.
inline constexpr double kCarrierMargin = 0.01;
// Detection passes over triangles whose choice is closer than this, where the
// corner found is a coin toss; every carrier is clear of it.
inline constexpr double kReadMargin = 0.003;

// How a triangle's edges compare, for finding its anchor corner.
struct TriangleShape {
  int longest = -1;  // corner opposite the longest edge (edge i lies opposite corner i)
  int shortest = -1;
  double long_gap = 0;   // (longest - middle) / longest, on squared lengths
  double short_gap = 0;  // (middle - shortest) / longest

  // The anchor corner: 0, 1 or 2, its position among the three; -1 when none
  // is clear by `margin`: the corner opposite the longest edge when the long
  // gap is the larger, opposite the shortest when the short gap is. A corner
  // found with a margin is found with any smaller one, and the same one
  // after the coordinates moved a little.
  int AnchorCorner(double margin) const {
    if (longest < 0) return -1;
    if (std::max(long_gap, short_gap) < kAnchorGap + margin) return -1;
    if (long_gap - short_gap >= margin) return longest;
    if (short_gap - long_gap >= margin) return shortest;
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
  // longest == shortest only when comparisons with a NaN edge all fail.
  if (!(top > 0) || !std::isfinite(top) || longest == shortest) return {};
  const double middle = edge[static_cast<size_t>(3 - longest - shortest)];
  return {longest, shortest, (top - middle) / top, (middle - edge[static_cast<size_t>(shortest)]) / top};
}

// The shape of triangle `t` among `vertices` (any indexed container of
// Vec3f); no anchor when an index lies past them.
template <class Vertices>
TriangleShape ShapeAt(const Vertices& vertices, const IndexTriangle& t) {
  const size_t count = vertices.size();
  if (t.v1 >= count || t.v2 >= count || t.v3 >= count) return {};
  return ShapeOf(vertices[t.v1], vertices[t.v2], vertices[t.v3]);
}

// Whether a writer counts the triangle as carrying a bit: its anchor is
// clear by kCarrierMargin.
inline bool CarriesBit(const TriangleShape& shape) { return shape.AnchorCorner(kCarrierMargin) >= 0; }

// The row of kTriRotation that writes a triangle anchored at `corner` with
// stream bit `bit`; a triangle without an anchor (-1) keeps its stored order.
inline uint8_t AnchoredRow(int corner, unsigned bit) { return corner < 0 ? 0 : RowFrom(corner, bit); }

// How far rounding may move a gap, or the difference of the two, while a
// carrier is still read right.
inline constexpr double kGapDrift = kCarrierMargin - kReadMargin;

// The corners detection may read as the anchor once the gaps drifted by
// less than kGapDrift (-1: none): the writer's anchor, when it has one,
// first. A carrier has exactly one.
struct DriftCorners {
  int8_t first = -1;
  int8_t second = -1;
};

inline DriftCorners CornersWithinDrift(const TriangleShape& shape) {
  if (shape.longest < 0) return {};
  const auto reachable = [](double gap, double other) {
    return gap + kGapDrift > kAnchorGap + kReadMargin && gap - other + kGapDrift > kReadMargin;
  };
  const bool longest = reachable(shape.long_gap, shape.short_gap);
  const bool shortest = reachable(shape.short_gap, shape.long_gap);
  const bool longest_first = shape.long_gap >= shape.short_gap;
  DriftCorners corners;
  if (longest && shortest) {
    corners.first = static_cast<int8_t>(longest_first ? shape.longest : shape.shortest);
    corners.second = static_cast<int8_t>(longest_first ? shape.shortest : shape.longest);
  } else if (longest || shortest) {
    corners.first = static_cast<int8_t>(longest ? shape.longest : shape.shortest);
  }
  return corners;
}

// The row that writes a triangle of a spread frame so that whatever corner
// detection reads votes `bit` or nothing: its only reachable corner where
// AnchoredRow puts it; of two, one where it votes `bit` and the other in the
// middle, where a corner votes nothing (for each bit exactly one of the two
// can vote so); none keeps the stored order.
inline uint8_t SpreadRow(DriftCorners corners, unsigned bit) {
  if (corners.first < 0) return 0;
  if (corners.second < 0) return RowFrom(corners.first, bit);
  const uint8_t row = RowFrom(corners.first, bit);
  // Row r writes stored corner c at position (c - r) mod 3.
  if ((corners.second - row + 3) % 3 == 1) return row;
  return RowFrom(corners.second, bit);
}

}  // namespace ovelund_3mf::detail
