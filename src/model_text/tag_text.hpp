// How model text is read where the watermark lives: white space, tag names, index attributes, digits.
// Detection's scanner and the marker's rewriter both read through these, so
// that marking rotates exactly the values detection reads.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ovelund_3mf::detail {

// XML's white space.
constexpr bool IsTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The starts of the tags that are read, up to the end of their names.
inline constexpr std::string_view kTriangleTagOpen = "<triangle";
inline constexpr std::string_view kVertexTagOpen = "<vertex";
inline constexpr std::string_view kMeshTagOpen = "<mesh";

// The three index attributes of a triangle tag as they are searched for in
// its body: the first occurrence of each, then its digits and closing quote.
inline constexpr std::array<std::string_view, 3> kIndexAttributes = {" v1=\"", " v2=\"", " v3=\""};
// The same for a vertex tag's coordinates.
inline constexpr std::array<std::string_view, 3> kCoordinateAttributes = {" x=\"", " y=\"", " z=\""};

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
