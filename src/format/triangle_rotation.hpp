// The rotation rule of a triangle's written vertex order, shared by writer and detector.
#pragma once

#include <array>
#include <cstdint>

namespace ovelund_3mf::detail {

// Row r: positions of a triangle's stored indices in written order, starting at r.
inline constexpr std::array<std::array<uint8_t, 3>, 3> kTriRotation = {{
    {0, 1, 2},
    {1, 2, 0},
    {2, 0, 1},
}};

// Position (0, 1 or 2) where the lexicographically smallest rotation of
// (a, b, c) starts; the lowest position wins ties.
constexpr int CanonicalRotationStart(uint32_t a, uint32_t b, uint32_t c) {
  if (b < a) return c < b ? 2 : 1;
  if (b == a) return c < a ? 2 : 0;
  return c <= a ? 2 : 0;
}

// The row that writes a triangle whose rotation starts at corner `start`
// (0, 1 or 2) with stream bit `bit`: a 1 starts at the corner after it.
constexpr uint8_t RowFrom(int start, unsigned bit) {
  return static_cast<uint8_t>((static_cast<unsigned>(start) + bit) % 3);
}

// How far the written order (v1, v2, v3) is rotated from its canonical order:
// 0, 1 or 2. A triangle written with rotation stream value b gives back b.
constexpr int RotationOf(uint32_t v1, uint32_t v2, uint32_t v3) {
  return (3 - CanonicalRotationStart(v1, v2, v3)) % 3;
}

}  // namespace ovelund_3mf::detail
