// Tests of the rotation value that a triangle's vertex order reads as.
#include <gtest/gtest.h>

#include <cstdint>

#include "format/triangle_rotation.hpp"

namespace ovelund_3mf::detail {
namespace {

TEST(RotationOf, TableOfRelations) {
  struct Case {
    uint32_t v1, v2, v3;
    int rotation;
  };
  const Case cases[] = {
      {5, 5, 5, 0}, {5, 5, 9, 0},  // v2 = v1, v3 = v1 or above
      {5, 5, 3, 1},                // v2 = v1, v3 below
      {5, 3, 1, 1},                // v2 < v1, v3 < v2
      {5, 3, 3, 2}, {5, 3, 9, 2},  // v2 < v1, v3 >= v2
      {3, 9, 3, 1}, {3, 9, 1, 1},  // v2 > v1, v3 <= v1
      {3, 9, 5, 0},                // v2 > v1, v3 > v1
      {0, 0xFFFFFFFF, 1, 0},       // unsigned comparison
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RotationOf(c.v1, c.v2, c.v3), c.rotation) << c.v1 << ' ' << c.v2 << ' ' << c.v3;
  }
}

// Writing a triangle from row (canonical start + b) of the rotation table gives
// back b, for every triangle whose three rotations differ.
TEST(RotationOf, ReadsBackTheWrittenRotation) {
  for (uint32_t a = 0; a < 3; ++a) {
    for (uint32_t b = 0; b < 3; ++b) {
      for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t v[3] = {a, b, c};
        for (int bit = 0; bit < 2; ++bit) {
          const auto& row = kTriRotation[(CanonicalRotationStart(a, b, c) + bit) % 3];
          const int expected = (a == b && b == c) ? 0 : bit;
          EXPECT_EQ(RotationOf(v[row[0]], v[row[1]], v[row[2]]), expected)
              << a << ' ' << b << ' ' << c << " bit " << bit;
        }
      }
    }
  }
}

}  // namespace
}  // namespace ovelund_3mf::detail
