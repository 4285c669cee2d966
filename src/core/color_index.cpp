// The distinct colours of a list, in order of first use, and each entry's index among them.
#include "core/color_index.hpp"

#include <unordered_map>

namespace ovelund_3mf::detail {
IndexedColors IndexColors(std::span<const Color> colors) {
  IndexedColors out;
  out.indices.resize(colors.size());
  std::unordered_map<uint32_t, uint32_t> index_of;
  uint32_t last_packed = 0;
  uint32_t last_index = 0;
  for (size_t i = 0; i < colors.size(); ++i) {
    const uint32_t packed = PackedRgba(colors[i]);
    // Neighbours mostly share their colour: a run costs no lookup.
    if (i == 0 || packed != last_packed) {
      const auto [it, added] = index_of.try_emplace(packed, static_cast<uint32_t>(out.distinct.size()));
      if (added) out.distinct.push_back(colors[i]);
      last_packed = packed;
      last_index = it->second;
    }
    out.indices[i] = last_index;
  }
  return out;
}

}  // namespace ovelund_3mf::detail
