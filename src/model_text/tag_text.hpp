// How model text is read where the watermark lives: white space, tag names, attribute values, digits.
// Detection's scanner and the marker's rewriter both read through these, so
// that marking rotates exactly the values detection reads.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace ovelund_3mf::detail {

// XML's white space.
constexpr bool IsTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The names of the elements that are read, and the starts of their tags
// as the common form writes them.
inline constexpr std::string_view kTriangleName = "triangle";
inline constexpr std::string_view kVertexName = "vertex";
inline constexpr std::string_view kMeshName = "mesh";
inline constexpr std::string_view kTriangleTagOpen = "<triangle";
inline constexpr std::string_view kVertexTagOpen = "<vertex";
inline constexpr std::string_view kMeshTagOpen = "<mesh";

// The names of a triangle's three index attributes and of a vertex's coordinates.
inline constexpr std::array<std::string_view, 3> kIndexNames = {"v1", "v2", "v3"};
inline constexpr std::array<std::string_view, 3> kCoordinateNames = {"x", "y", "z"};

// Where an attribute's value starts in a tag, and the quote that ends it.
struct AttributeValue {
  size_t at = 0;
  char quote = '"';
};

// The value after an attribute's name that ends at body[name_end]: optional
// white space, '=', optional white space and a quote, single or double.
inline std::optional<AttributeValue> ValueAfterName(std::string_view body, size_t name_end) {
  size_t p = name_end;
  while (p < body.size() && IsTagSpace(body[p])) ++p;
  if (p == body.size() || body[p] != '=') return std::nullopt;
  ++p;
  while (p < body.size() && IsTagSpace(body[p])) ++p;
  if (p == body.size() || (body[p] != '"' && body[p] != '\'')) return std::nullopt;
  return AttributeValue{p + 1, body[p]};
}

// The value of attribute `name` in `body` (the text of a tag after its
// element's name): at the first place where `name` follows XML white space
// and is followed by a value (ValueAfterName). A prefixed name (m:v1) is
// another name.
inline std::optional<AttributeValue> FindAttributeValue(std::string_view body, std::string_view name) {
  if (name.empty() || body.size() <= name.size()) return std::nullopt;
  const char* const begin = body.data();
  const char* const last = begin + (body.size() - name.size());  // the last place a name may start
  for (const char* p = begin + 1; p <= last; ++p) {
    p = static_cast<const char*>(std::memchr(p, name[0], static_cast<size_t>(last - p) + 1));
    if (p == nullptr) return std::nullopt;
    if (!IsTagSpace(p[-1]) || std::memcmp(p + 1, name.data() + 1, name.size() - 1) != 0) continue;
    if (const std::optional<AttributeValue> value = ValueAfterName(body, static_cast<size_t>(p - begin) + name.size())) {
      return value;
    }
  }
  return std::nullopt;
}

// Reads the decimal digits at `p` (the text ends at `end`) as an index is
// read: their value, wrapping past 2^32. Returns the end of the digits. The
// first eight are read in one word where the text allows.
inline const char* ReadIndexDigits(const char* p, const char* end, uint32_t& value) {
  value = 0;
  if (std::endian::native == std::endian::little && end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const uint64_t x = word ^ 0x3030303030303030ull;  // a digit's byte becomes its value
    // The top bit of each byte that is not a digit (no carry crosses bytes).
    const uint64_t other = (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
    const int count = other == 0 ? 8 : std::countr_zero(other) / 8;
    if (count > 0) {
      // The digits to the high bytes (the first most significant), zeros below.
      uint64_t d = x << (8 * (8 - count));
      d = ((d & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
      d = ((d & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
      d = ((d & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
      value = static_cast<uint32_t>(d);
      p += count;
    }
    if (count < 8) return p;
  }
  while (p < end && static_cast<unsigned char>(*p - '0') < 10) value = value * 10 + static_cast<uint32_t>(*p++ - '0');
  return p;
}

}  // namespace ovelund_3mf::detail
