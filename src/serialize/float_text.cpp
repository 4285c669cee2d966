// Fast exact general-format text of a float, for the precisions and magnitudes of model data.
//
// A finite float is m * 2^e with an integer m below 2^24. Its text with P
// significant digits needs N = round(m * 2^e * 10^s), the exact value scaled to
// P digits (s = P - 1 - X for the decimal exponent X), rounded half to even.
// Both the scaling and the rounding are exact in 128-bit integers for every
// case this file accepts; the rest is laying N out as %g would.
#include "serialize/float_text.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/write_options_check.hpp"
#include "serialize/decimal_digits.hpp"
#include "serialize/text.hpp"
#include "serialize/uint128.hpp"

namespace ovelund_3mf::detail {

// The longest text at the highest precision P the options allow is
// "-d." + (P - 1) digits + "e-45": P + 6 characters.
static_assert(kMaxVertexPrecision + 6 == kMaxFloatChars);
namespace {

constexpr int kMaxFastPrecision = 17;
constexpr int kMaxPow10 = 38;      // 10^38 is the largest power of ten below 2^128
constexpr int kMaxPow10In64 = 19;  // and 10^19 the largest below 2^64
constexpr int kMaxPow10In64Times2To24 = 11;  // 10^11 * 2^24 < 2^64

constexpr std::array<Uint128, kMaxPow10 + 1> kPow10 = [] {
  std::array<Uint128, kMaxPow10 + 1> powers{};
  Uint128 power = 1;
  for (Uint128& entry : powers) {
    entry = power;
    power *= 10;
  }
  return powers;
}();

// N for a quotient q and remainder r of a division by d: half to even.
template <class Unsigned>
uint64_t RoundHalfEven(Unsigned q, Unsigned r, Unsigned d) {
  const Unsigned rest = d - r;  // r < d, so no wrap
  if (r > rest || (r == rest && (q & 1) != 0)) ++q;
  return static_cast<uint64_t>(q);
}

// round(m * 2^e * 10^s) half to even; false when an operand leaves 128 bits.
// The caller's choice of s keeps the result below 10^18.
bool ScaleAndRound(uint32_t m, int e, int s, uint64_t& result) {
  if (s >= 0 && s <= kMaxPow10In64Times2To24 && e < 0 && e > -64) {
    // Model coordinates mostly land here: everything fits 64 bits.
    const uint64_t numerator = m * static_cast<uint64_t>(kPow10[s]);
    const int shift = -e;
    const uint64_t mask = (uint64_t(1) << shift) - 1;
    result = RoundHalfEven(numerator >> shift, numerator & mask, mask + 1);
    return true;
  }
  if (s > kMaxPow10 || s < -kMaxPow10) return false;
  Uint128 numerator = m;
  Uint128 denominator = 1;
  if (s > 0 && s <= kMaxPow10In64) {
    numerator = Uint128(m) * static_cast<uint64_t>(kPow10[s]);  // below 2^88
  } else if (s > 0 && MultiplyOverflows(numerator, kPow10[s], &numerator)) {
    return false;
  }
  if (s < 0) denominator = kPow10[-s];
  if (e > 0) {
    if (e >= 128 || (numerator >> (127 - e)) != 0) return false;
    numerator <<= e;
  }
  if (e < 0 && denominator == 1) {
    // The common case: a plain shift, with the shifted-out bits deciding the rounding.
    const int shift = -e;
    if (shift >= 128) return false;
    const Uint128 mask = (Uint128(1) << shift) - 1;
    result = RoundHalfEven(numerator >> shift, numerator & mask, mask + 1);
    return true;
  }
  if (e >= 0 && denominator == 1) {
    result = static_cast<uint64_t>(numerator);  // an integer already
    return true;
  }
  if (e < 0) {
    if (-e >= 128 || (denominator >> (127 + e)) != 0) return false;
    denominator <<= -e;
  }
  result = RoundHalfEven(numerator / denominator, numerator % denominator, denominator);
  return true;
}

// Writes the eight decimal digits of `value` (below 10^8), leading zeros
// included, in two independent halves.
void WriteEightDigits(char* out, uint32_t value) {
  const uint32_t high = value / 10000;
  const uint32_t low = value % 10000;
  PutDigitPair(out, high / 100);
  PutDigitPair(out + 2, high % 100);
  PutDigitPair(out + 4, low / 100);
  PutDigitPair(out + 6, low % 100);
}

// The P digits of a scaled value, right-aligned in a fixed array so that they
// can be copied out in pieces of constant size.
struct Digits {
  static constexpr int kSlots = 24;
  char text[kSlots + kMaxFastPrecision];  // room for a constant-size copy past the end
  int count;                              // P
  int significant;                        // P less the trailing zeros, at least 1

  const char* begin() const { return text + kSlots - count; }
};

Digits MakeDigits(uint64_t value, int count) {
  Digits d;
  constexpr uint64_t kGroup = 100'000'000;
  WriteEightDigits(d.text + 16, static_cast<uint32_t>(value % kGroup));
  if (count > 8) WriteEightDigits(d.text + 8, static_cast<uint32_t>(value / kGroup % kGroup));
  if (count > 16) WriteEightDigits(d.text, static_cast<uint32_t>(value / kGroup / kGroup));
  std::memset(d.text + Digits::kSlots, '0', kMaxFastPrecision);
  d.count = count;
  d.significant = count;
  while (d.significant > 1 && d.begin()[d.significant - 1] == '0') --d.significant;
  return d;
}

// Writes `digits` with decimal exponent `exponent` at `out` as %g does for
// P = digits.count: fixed or scientific form, trailing fraction zeros and a
// bare point dropped. Copies are of constant size, so bytes past the returned
// end (up to 40 from `out`) may be overwritten.
char* LayOut(char* out, const Digits& digits, int exponent) {
  constexpr size_t kCopy = kMaxFastPrecision;
  const char* d = digits.begin();
  const int length = digits.significant;
  if (exponent < -4 || exponent >= digits.count) {
    out[0] = d[0];
    out[1] = '.';
    std::memcpy(out + 2, d + 1, kCopy);
    char* end = length > 1 ? out + 1 + length : out + 1;
    *end++ = 'e';
    *end++ = exponent < 0 ? '-' : '+';
    PutDigitPair(end, static_cast<uint64_t>(exponent < 0 ? -exponent : exponent));  // at most 45
    return end + 2;
  }
  if (exponent < 0) {
    // "0.", then -exponent-1 zeros, then the digits.
    std::memcpy(out, "0.000", 5);
    char* first = out + 1 - exponent;
    std::memcpy(first, d, kCopy);
    return first + length;
  }
  const int integer_digits = exponent + 1;
  std::memcpy(out, d, kCopy);
  if (length <= integer_digits) return out + integer_digits;
  out[integer_digits] = '.';
  std::memcpy(out + integer_digits + 1, d + integer_digits, kCopy);
  return out + length + 1;
}

}  // namespace

size_t FormatFloatFast(char* buf, float value, int precision) {
  const int p = precision < 0 ? 6 : (precision == 0 ? 1 : precision);
  if (p > kMaxFastPrecision) return 0;

  const uint32_t bits = std::bit_cast<uint32_t>(value);
  char* out = buf;
  if ((bits >> 31) != 0) *out++ = '-';
  const uint32_t biased_exponent = (bits >> 23) & 0xFF;
  const uint32_t fraction = bits & 0x7FFFFF;
  if (biased_exponent == 0 && fraction == 0) {
    *out++ = '0';
    return static_cast<size_t>(out - buf);
  }
  const uint32_t m = biased_exponent == 0 ? fraction : (fraction | 0x800000);
  const int e = biased_exponent == 0 ? -149 : static_cast<int>(biased_exponent) - 150;

  // floor(log10(2^k)) for the value's binary magnitude k is the decimal
  // exponent or one less; a result of P+1 digits corrects it below.
  const int k = e + std::bit_width(m) - 1;
  int exponent = (k * 78913) >> 18;
  const uint64_t limit = static_cast<uint64_t>(kPow10[p]);
  uint64_t scaled = 0;
  for (;;) {
    if (!ScaleAndRound(m, e, p - 1 - exponent, scaled)) return 0;
    if (scaled < limit) break;
    ++exponent;  // the value, or its rounding, reaches the next power of ten
  }

  out = LayOut(out, MakeDigits(scaled, p), exponent);
  return static_cast<size_t>(out - buf);
}

}  // namespace ovelund_3mf::detail
