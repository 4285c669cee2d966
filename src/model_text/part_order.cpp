// The order in which the model parts of a package are read, and their triangles numbered.
#include "model_text/part_order.hpp"

#include "format/part_names.hpp"
#include "model_text/tag_text.hpp"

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
  const char* const end = digits.data() + digits.size();
  return ReadIndexDigits(digits.data(), end, number) == end ? number : 0;
}

}  // namespace ovelund_3mf::detail
