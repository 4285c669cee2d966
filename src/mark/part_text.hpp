// The text of a source package's model part, stored or inflated, read in pieces and checked.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "mark/source_package.hpp"

namespace ovelund_3mf::detail {

// Feeds the text of a model part, stored or inflated, to `consume` in pieces
// until it returns false; refuses a part read to its end that does not
// inflate to its declared size and CRC-32.
void ReadPartText(std::span<const uint8_t> data, const SourceEntry& e,
                  const std::function<bool(std::string_view)>& consume);

}  // namespace ovelund_3mf::detail
