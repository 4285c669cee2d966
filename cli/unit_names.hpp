// The symbols and names of the model units, as the tool reads and prints them.
#pragma once

#include <array>
#include <string_view>
#include <tuple>

#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::cli {

// Each unit's symbol and its name (the name a 3MF model spells it by).
inline constexpr std::array<std::tuple<std::string_view, std::string_view, Unit>, 6> kUnitNames{{
    {"um", "micron", Unit::Micron},
    {"mm", "millimeter", Unit::Millimeter},
    {"cm", "centimeter", Unit::Centimeter},
    {"in", "inch", Unit::Inch},
    {"ft", "foot", Unit::Foot},
    {"m", "meter", Unit::Meter},
}};

}  // namespace ovelund_3mf::cli
