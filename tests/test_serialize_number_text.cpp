// Tests of the fast number text: floats and unsigned integers against std::to_chars.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "serialize/decimal_digits.hpp"
#include "serialize/float_text.hpp"
#include "serialize/text.hpp"

namespace {

using ovelund_3mf::detail::FormatFloat;
using ovelund_3mf::detail::FormatFloatFast;
using ovelund_3mf::detail::kMaxFloatChars;
using ovelund_3mf::detail::WriteUint32;

std::string Reference(float value, int precision) {
  char buf[128];
  const auto result =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision);
  return std::string(buf, result.ptr);
}

// Compares the fast path (when it takes the value) and FormatFloat with
// std::to_chars; returns the number of mismatches, reporting the first few.
class FloatChecker {
 public:
  void Check(float value, int precision) {
    if (!std::isfinite(value)) return;
    const std::string expected = Reference(value, precision);
    // Poisoned scratch: the fast path must not rely on the buffer's contents.
    char fast[kMaxFloatChars];
    std::memset(fast, '#', sizeof fast);
    const size_t fast_length = FormatFloatFast(fast, value, precision);
    if (fast_length != 0) {
      ++fast_taken_;
      Expect(std::string_view(fast, fast_length), expected, value, precision, "fast path");
    }
    if (expected.size() <= kMaxFloatChars) {
      char full[kMaxFloatChars];
      const size_t length = FormatFloat(full, value, precision);
      Expect(std::string_view(full, length), expected, value, precision, "FormatFloat");
    }
  }

  size_t fast_taken() const { return fast_taken_; }

 private:
  void Expect(std::string_view actual, const std::string& expected, float value, int precision,
              const char* path) {
    if (actual == expected) return;
    if (++mismatches_ <= 10) {
      ADD_FAILURE() << path << ": " << std::hexfloat << value << " at precision " << precision
                    << " gave \"" << actual << "\", std::to_chars \"" << expected << "\"";
    }
  }

  size_t mismatches_ = 0;
  size_t fast_taken_ = 0;
};

float FromBits(uint32_t bits) { return std::bit_cast<float>(bits); }

// Every precision the fast path handles, its fall-back above, and the
// precisions that mean something else (0 counts as 1, negative as 6).
const std::vector<int> kPrecisions = [] {
  std::vector<int> precisions = {-7, -1, 0, 18, 24};
  for (int p = 1; p <= 17; ++p) precisions.push_back(p);
  return precisions;
}();

TEST(FormatFloatFast, RandomBitPatternsAtEveryPrecision) {
  std::mt19937 engine(20240611);
  FloatChecker checker;
  for (const int precision : kPrecisions) {
    for (int i = 0; i < 150'000; ++i) checker.Check(FromBits(engine()), precision);
  }
}

TEST(FormatFloatFast, ModelCoordinatesAtTheDefaultPrecision) {
  // The values meshes are made of: short decimals of moderate size, and
  // arbitrary floats between 1e-4 and 1e7, both signs. All take the fast path.
  std::mt19937 engine(7);
  std::uniform_real_distribution<float> exponent(-4.0f, 7.0f);
  FloatChecker checker;
  size_t checked = 0;
  for (int i = 0; i < 1'000'000; ++i) {
    const float decimal = static_cast<float>(static_cast<int>(engine() % 2'000'001) - 1'000'000) *
                          (i % 2 == 0 ? 0.001f : 0.1f);
    const float spread = std::pow(10.0f, exponent(engine)) * (i % 3 == 0 ? -1.0f : 1.0f);
    checker.Check(decimal, 9);
    checker.Check(spread, 9);
    checked += 2;
  }
  EXPECT_EQ(checker.fast_taken(), checked);
}

TEST(FormatFloatFast, TiesAndShortMantissas) {
  // Floats with short mantissas are exact short decimals, so rounding them to
  // fewer digits lands exactly halfway again and again (0.125 to 0.12, 2.5 to
  // 2, 1.5e-5 ...): the ties-to-even cases.
  FloatChecker checker;
  for (int exponent = -40; exponent <= 40; ++exponent) {
    for (int mantissa = 1; mantissa <= 1024; ++mantissa) {
      const float value = std::ldexp(static_cast<float>(mantissa), exponent);
      for (int precision = 1; precision <= 17; ++precision) checker.Check(value, precision);
    }
  }
  for (int integer = 0; integer <= 20'000; ++integer) {
    for (int precision = 1; precision <= 6; ++precision) {
      checker.Check(static_cast<float>(integer) + 0.5f, precision);
      checker.Check(static_cast<float>(integer) * 5.0f, precision);
    }
  }
}

TEST(FormatFloatFast, PowersOfTenAndTheirNeighbours) {
  // Where the decimal exponent changes, and where rounding carries into the
  // next power of ten (9.9999999e+k at fewer digits).
  FloatChecker checker;
  for (int k = -45; k <= 38; ++k) {
    const float power = static_cast<float>(std::pow(10.0, k));
    const uint32_t bits = std::bit_cast<uint32_t>(power);
    for (uint32_t delta = 0; delta <= 40; ++delta) {
      for (const uint32_t b : {bits + delta, bits - delta}) {
        for (const int precision : kPrecisions) {
          checker.Check(FromBits(b), precision);
          checker.Check(-FromBits(b), precision);
        }
      }
    }
  }
}

TEST(FormatFloatFast, ExtremesZerosAndSubnormals) {
  FloatChecker checker;
  const float extremes[] = {0.0f,    -0.0f,   FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN,
                            std::numeric_limits<float>::denorm_min(),
                            std::nextafter(FLT_MIN, 0.0f), 1.0f, 16777216.0f, 16777217.0f};
  for (const float value : extremes) {
    for (const int precision : kPrecisions) checker.Check(value, precision);
  }
  std::mt19937 engine(3);
  for (int i = 0; i < 100'000; ++i) {
    const float subnormal = FromBits(engine() & 0x007FFFFFu);
    for (const int precision : {1, 6, 9, 17}) checker.Check(subnormal, precision);
  }
  // Every seventh float of a few binades: [1, 2), [2^23, 2^24) where floats
  // turn into integers, and [2^-25, 2^-24) among small magnitudes.
  for (const uint32_t first : {0x3F800000u, 0x4B000000u, 0x33000000u}) {
    for (uint32_t bits = first; bits < first + 0x800000u; bits += 7) {
      checker.Check(FromBits(bits), 9);
    }
  }
}

std::string Decimal(uint32_t value) {
  char buf[16];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

TEST(WriteUint32, MatchesToChars) {
  std::vector<uint32_t> values;
  for (uint32_t v = 0; v < 200'000; ++v) values.push_back(v);
  for (uint64_t power = 1; power <= 1'000'000'000u; power *= 10) {
    for (const uint64_t v : {power - 1, power, power + 1}) values.push_back(static_cast<uint32_t>(v));
  }
  values.push_back(std::numeric_limits<uint32_t>::max());
  std::mt19937 engine(11);
  for (int i = 0; i < 1'000'000; ++i) values.push_back(engine() >> (engine() % 32));

  size_t mismatches = 0;
  for (const uint32_t value : values) {
    char buf[16];
    const std::string actual(buf, WriteUint32(buf, value));
    if (actual != Decimal(value) && ++mismatches <= 10) {
      ADD_FAILURE() << value << " gave \"" << actual << "\"";
    }
  }
}

}  // namespace
