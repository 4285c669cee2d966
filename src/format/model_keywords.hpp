// The keywords of a model's unit and object type attributes, by enumerator value.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::detail {

// Indexed by the value of Unit: micron, millimeter, ...
inline constexpr std::array<std::string_view, 6> kUnitKeywords = {
    "micron", "millimeter", "centimeter", "inch", "foot", "meter"};
// Indexed by the value of ObjectType: model, solidsupport, ...
inline constexpr std::array<std::string_view, 5> kObjectTypeKeywords = {
    "model", "solidsupport", "support", "surface", "other"};

// The enumerator whose keyword is `keyword`; nothing for another word.
template <class Enum, size_t N>
constexpr std::optional<Enum> EnumOfKeyword(const std::array<std::string_view, N>& keywords,
                                            std::string_view keyword) {
  for (size_t i = 0; i < N; ++i) {
    if (keywords[i] == keyword) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace ovelund_3mf::detail
