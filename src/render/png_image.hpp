// PNG encoding of an RGBA image through libpng.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ovelund_3mf::detail {

// The PNG of `rgba` (8-bit straight-alpha RGBA rows, top first): no time
// stamp or text chunks, so the same pixels give the same bytes. IOError when
// libpng fails.
std::vector<uint8_t> EncodePng(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

}  // namespace ovelund_3mf::detail
