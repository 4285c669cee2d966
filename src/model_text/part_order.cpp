// The order in which the model parts of a package are read, and their triangles numbered.
#include "model_text/part_order.hpp"

#include "format/part_names.hpp"

namespace ovelund_3mf::detail {

std::optional<uint32_t> ModelPartOrder(std::string_view name) {
  constexpr std::string_view kObjectStem = kObjectPartStem;
  constexpr std::string_view kSuffix = kModelPartSuffix;
  if (!IsModelPartName(name)) return std::nullopt;
  if (!name.starts_with(kObjectStem) || name.size() <= kObjectStem.size() + kSuffix.size()) {
    return 0;
  }
  const std::string_view digits =
      name.substr(kObjectStem.size(), name.size() - kObjectStem.size() - kSuffix.size());
  uint32_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  return number;
}

}  // namespace ovelund_3mf::detail
