// Decimal digits two at a time: the pair table and the text of an unsigned 32-bit integer.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace ovelund_3mf::detail {

// "00" to "99", two characters per entry.
inline constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes the two digits of `value` (below 100) at `out`.
inline void PutDigitPair(char* out, uint64_t value) {
  std::memcpy(out, &kDigitPairs[2 * value], 2);
}

// Number of decimal digits of `value` (1 for 0).
inline int DecimalLength(uint32_t value) {
  static constexpr std::array<uint32_t, 10> kPowers = {
      1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  // bit_width * 1233 / 4096 is floor(log10) of the width's power of two, plus
  // one at most; the table settles it.
  const int guess = (std::bit_width(value | 1) * 1233) >> 12;
  return guess + ((value | 1) >= kPowers[guess] ? 1 : 0);
}

// Writes the decimal text of `value` at `out` (room for 10 bytes), no sign, no
// leading zeros, and returns its end. Gives the same text as std::to_chars.
inline char* WriteUint32(char* out, uint32_t value) {
  const int length = DecimalLength(value);
  char* end = out + length;
  char* at = end;
  while (value >= 100) {
    at -= 2;
    PutDigitPair(at, value % 100);
    value /= 100;
  }
  if (value >= 10) {
    PutDigitPair(at - 2, value);
  } else {
    at[-1] = static_cast<char>('0' + value);
  }
  return end;
}

}  // namespace ovelund_3mf::detail
