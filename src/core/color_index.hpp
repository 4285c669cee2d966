// The distinct colours of a list, in order of first use, and each entry's index among them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::detail {

struct IndexedColors {
  std::vector<Color> distinct;
  std::vector<uint32_t> indices;  // one per input colour, into `distinct`
};

IndexedColors IndexColors(std::span<const Color> colors);

}  // namespace ovelund_3mf::detail
