// The package marker: a private ZIP extra field in every model part's local header.
#pragma once

#include <array>
#include <cstdint>

namespace ovelund_3mf::detail {

// Header ID 0x4F56 ("VO" little-endian, not assigned to any known extra field),
// data size 8, then the tag "OVL3MF1" padded with one zero byte.
inline constexpr std::array<uint8_t, 12> kPackageMarkerField = {
    0x56, 0x4F, 0x08, 0x00, 'O', 'V', 'L', '3', 'M', 'F', '1', 0x00};

}  // namespace ovelund_3mf::detail
