// The distinct colours of a list, in order of first use, and each entry's index among them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::detail {

// The four channels in one number, for hashing and comparing colours.
constexpr uint32_t PackedRgba(const Color& c) {
  return uint32_t{c.r} << 24 | uint32_t{c.g} << 16 | uint32_t{c.b} << 8 | uint32_t{c.a};
}

struct IndexedColors {
  std::vector<Color> distinct;
  std::vector<uint32_t> indices;  // one per input colour, into `distinct`
};

IndexedColors IndexColors(std::span<const Color> colors);

}  // namespace ovelund_3mf::detail
