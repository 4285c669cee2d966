// Tests of the geometry anchor's corner rule: the corner a triangle's shape
// names, with and without a margin, and through any move of the triangle.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

#include "format/geometry_anchor.hpp"
#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf {
namespace {

using detail::kAnchorGap;
using detail::kCarrierMargin;
using detail::kReadMargin;
using detail::ShapeOf;

int Corner(const Vec3f& a, const Vec3f& b, const Vec3f& c, double margin = 0) {
  return ShapeOf(a, b, c).AnchorCorner(margin);
}

// Isosceles triangle with apex 0 and base from 1 to 2: squared base / squared side = q.
std::array<Vec3f, 3> Isosceles(double q) {
  const double half = std::sqrt(q) / 2;  // sides of length 1
  const double h = std::sqrt(1 - half * half);
  return {{{0, static_cast<float>(h), 0}, {static_cast<float>(-half), 0, 0}, {static_cast<float>(half), 0, 0}}};
}

TEST(GeometryAnchor, CornerOfShapes) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::array<Vec3f, 3> corners;
    int corner;
  };
  const Case cases[] = {
      {"right triangle: opposite the hypotenuse", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, 0},
      // Squared edges 5, 20, 25: the short edge stands out more (15 > 5).
      {"short edge stands out: opposite it", {{{5, 0, 0}, {0, 0, 0}, {1, 2, 0}}}, 0},
      // Squared edges 16, 17, 25: the long edge stands out more (8 > 1).
      {"long edge stands out: opposite it", {{{0, 0, 0}, {5, 0, 0}, {2.6f, 3.2f, 0}}}, 2},
      {"fan slice (short base): opposite the base", Isosceles(0.5), 0},
      {"wide isosceles (long base): opposite the base", Isosceles(1.6), 0},
      {"equilateral: none", Isosceles(1.0), -1},
      {"all corners equal: none", {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}}, -1},
      {"two corners equal: opposite the zero edge", {{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}}, 2},
      {"NaN coordinate: none", {{{0, 0, 0}, {1, 0, 0}, {0, static_cast<float>(nan), 0}}}, -1},
      {"infinite coordinate: none", {{{0, 0, 0}, {INFINITY, 0, 0}, {0, 1, 0}}}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Corner(c.corners[0], c.corners[1], c.corners[2]), c.corner) << c.name;
  }
}

// Shapes just either side of each boundary, for each margin: the larger gap
// against kAnchorGap (isosceles triangles, one gap zero) and the two gaps
// against each other. A corner found with a margin is found with every
// smaller one, and the same corner.
TEST(GeometryAnchor, MarginsAroundTheBoundaries) {
  // Squared edges 1 - d - s, 1 - d, 1 (scaled to the longest): gaps d and s.
  const auto with_gaps = [](double long_gap, double short_gap) {
    const double c2 = 1, b2 = 1 - long_gap, a2 = 1 - long_gap - short_gap;
    // Corners A, B, C opposite edges a, b, c: place C and B on the x axis.
    const double a = std::sqrt(a2), b = std::sqrt(b2), c = std::sqrt(c2);
    const double x = (b * b + a * a - c * c) / (2 * a);  // corner A seen from C
    return std::array<Vec3f, 3>{{{static_cast<float>(x), static_cast<float>(std::sqrt(b * b - x * x)), 0},
                                 {static_cast<float>(a), 0, 0},
                                 {0, 0, 0}}};
  };
  for (const double margin : {0.0, kReadMargin, kCarrierMargin}) {
    for (const double offset : {-0.002, -0.0002, 0.0002, 0.002, 0.02}) {
      SCOPED_TRACE(::testing::Message() << "margin " << margin << ", offset " << offset);
      // Isosceles with a short base: the short gap alone.
      const std::array<Vec3f, 3> fan = with_gaps(0, kAnchorGap + margin + offset);
      EXPECT_EQ(Corner(fan[0], fan[1], fan[2], margin), offset > 0 ? 0 : -1);
      // Both gaps large, the long one ahead by margin + offset.
      const std::array<Vec3f, 3> even = with_gaps(0.3 + margin + offset, 0.3);
      const int corner = Corner(even[0], even[1], even[2], margin);
      EXPECT_EQ(corner, offset > 0 ? 2 : (margin == 0 ? 0 : -1));
      for (const double smaller : {0.0, kReadMargin}) {
        if (corner >= 0 && smaller <= margin) {
          EXPECT_EQ(Corner(even[0], even[1], even[2], smaller), corner);
        }
      }
    }
  }
}

// The corner follows the triangle through any order of its corners, and
// through moving, rotating, mirroring and scaling.
TEST(GeometryAnchor, CornerFollowsTheShape) {
  const std::array<Vec3f, 3> t = {{{0.3f, 0.1f, 2.0f}, {4.0f, 0.5f, 1.0f}, {1.0f, 2.5f, 0.0f}}};
  const int corner = Corner(t[0], t[1], t[2]);
  ASSERT_GE(corner, 0);
  const std::array<std::array<int, 3>, 5> orders = {{{1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {1, 0, 2}, {2, 1, 0}}};
  for (const auto& order : orders) {
    const int found = Corner(t[static_cast<size_t>(order[0])], t[static_cast<size_t>(order[1])],
                             t[static_cast<size_t>(order[2])]);
    ASSERT_GE(found, 0);
    EXPECT_EQ(order[static_cast<size_t>(found)], corner);
  }
  const auto moved = [&](const std::function<Vec3f(const Vec3f&)>& f) {
    return Corner(f(t[0]), f(t[1]), f(t[2]), kReadMargin);
  };
  EXPECT_EQ(moved([](const Vec3f& v) { return Vec3f{v.x + 1000, v.y - 50, v.z}; }), corner);
  EXPECT_EQ(moved([](const Vec3f& v) { return Vec3f{-v.y, v.x, v.z}; }), corner);
  EXPECT_EQ(moved([](const Vec3f& v) { return Vec3f{-v.x, v.y, v.z}; }), corner);
  EXPECT_EQ(moved([](const Vec3f& v) { return Vec3f{v.x * 1e-3f, v.y * 1e-3f, v.z * 1e-3f}; }), corner);
  EXPECT_EQ(moved([](const Vec3f& v) { return Vec3f{v.x * 1e3f, v.y * 1e3f, v.z * 1e3f}; }), corner);
}

}  // namespace
}  // namespace ovelund_3mf
