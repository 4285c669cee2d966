// Attribute values of model text read strictly: indices, coordinates, transforms, colours.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::detail {

// Decimal digits only, at most 2^32 - 1.
std::optional<uint32_t> ParseIndex(std::string_view text);

// A decimal number (model_text's ParseDecimal) that a float holds finitely.
std::optional<float> ParseCoordinate(std::string_view text);

// Twelve such numbers separated by XML white space, in the order of Transform::m.
std::optional<Transform> ParseTransform(std::string_view text);

// "#RRGGBB" or "#RRGGBBAA", hexadecimal digits of either case.
std::optional<Color> ParseColor(std::string_view text);

}  // namespace ovelund_3mf::detail
