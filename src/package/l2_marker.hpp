// The package marker: a private ZIP extra field in every model part's local header.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ovelund_3mf::detail {

// Header ID 0x4F56 ("VO" little-endian, not assigned to any known extra field),
// data size 8, then the tag "OVL3MF1" padded with one zero byte.
inline constexpr std::array<uint8_t, 12> kL2ExtraField = {
    0x56, 0x4F, 0x08, 0x00, 'O', 'V', 'L', '3', 'M', 'F', '1', 0x00};

// "3D/3dmodel.model", or "3D/Objects/" + anything + ".model".
constexpr bool IsModelPartName(std::string_view name) {
  constexpr std::string_view root = "3D/3dmodel.model";
  constexpr std::string_view objects = "3D/Objects/";
  constexpr std::string_view suffix = ".model";
  if (name == root) return true;
  return name.size() >= objects.size() + suffix.size() && name.starts_with(objects) &&
         name.ends_with(suffix);
}

}  // namespace ovelund_3mf::detail
