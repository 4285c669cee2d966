// Attribute values of model text read strictly: indices, coordinates, transforms, colours.
#include "read/value_text.hpp"

#include <cctype>
#include <cmath>
#include <limits>
#include <string>

#include "model_text/tag_text.hpp"
#include "model_text/vertex_text.hpp"

namespace ovelund_3mf::detail {

std::optional<uint32_t> ParseIndex(std::string_view text) {
  // Leading zeros change nothing but the length.
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  // Ten digits are the most that 2^32 - 1 needs, so a longer number is too large once its leading
  // zeros are gone. "000" has become "0" here and is accepted.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint32_t value = 0;
  const char* const end = text.data() + text.size();
  if (ReadIndexDigits(text.data(), end, value) != end) return std::nullopt;
  // Ten digits may pass 2^32 - 1 and wrap; compare them as text.
  if (text.size() == 10 && text > std::string_view("4294967295")) return std::nullopt;
  return value;
}

std::optional<float> ParseCoordinate(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::optional<double> value = ParseDecimal(text);
  if (!value) return std::nullopt;
  // A value can fit a double and still be too large for a float, such as 1e39; the check below
  // refuses it.
  const float single = NearestFloat(*value);
  if (!std::isfinite(single)) return std::nullopt;
  return single;
}

std::optional<Transform> ParseTransform(std::string_view text) {
  Transform transform;
  size_t p = 0;
  for (float& entry : transform.m) {
    while (p < text.size() && IsTagSpace(text[p])) ++p;
    size_t end = p;
    while (end < text.size() && !IsTagSpace(text[end])) ++end;
    // When the text runs out early, p equals end and the piece is empty, which ParseCoordinate
    // refuses; too few numbers need no check of their own.
    const std::optional<float> value = ParseCoordinate(text.substr(p, end - p));
    if (!value) return std::nullopt;
    entry = *value;
    p = end;
  }
  while (p < text.size() && IsTagSpace(text[p])) ++p;
  // Anything left after the last entry, such as a thirteenth number, makes the whole transform
  // invalid.
  if (p != text.size()) return std::nullopt;
  return transform;
}

std::optional<Color> ParseColor(std::string_view text) {
  // The length is tested first, so text[0] is not read from an empty text.
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
  for (size_t i = 1; i < text.size(); ++i) {
    // The cast matters: isxdigit is undefined for negative values, which a plain char above 0x7F
    // can have.
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  }
  return Color::FromHex(std::string(text));
}

}  // namespace ovelund_3mf::detail
