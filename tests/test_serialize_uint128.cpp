// Tests of the portable 128-bit integers against the compiler's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "serialize/uint128.hpp"

#if defined(__SIZEOF_INT128__)

namespace {

using ovelund_3mf::detail::MultiplyOverflows;
using ovelund_3mf::detail::PortableUint128;
// __extension__ keeps pedantic builds from warning about the non-standard __int128 type.
__extension__ typedef unsigned __int128 Native;

// The braces take the high half first; the second cast keeps only the low 64 bits.
PortableUint128 Portable(Native v) {
  return {static_cast<uint64_t>(v >> 64), static_cast<uint64_t>(v)};
}

// Inverse of Portable, so results can be compared as native values. The cast comes before the
// shift because shifting a 64-bit value by 64 is undefined.
Native FromPortable(PortableUint128 v) { return (Native(v.High()) << 64) | v.Low(); }

// Edge values (zero, one, carries across the halves, all ones) and random
// values of every width, so that carries, borrows and both halves of the
// quotient are exercised.
std::vector<Native> Operands() {
  const Native ones = ~Native(0);
  // The last value, 3 * 2^63, equals 2^64 + 2^63, which sets the lowest bit of the high half and
  // the top bit of the low half.
  std::vector<Native> values = {0, 1, 2, 10, 0xFFFFFFFF, 0x100000000, ~uint64_t{0},
                                Native(1) << 64, (Native(1) << 64) + 1, ones, ones - 1,
                                Native(1) << 127, Native(0x8000000000000000) * 3};
  // The fixed seed gives the same operands on every run, so a failure can be repeated.
  std::mt19937_64 engine(20261215);
  for (int width = 1; width <= 128; width += 9) {
    for (int i = 0; i < 6; ++i) {
      const Native v = (Native(engine()) << 64) | engine();
      values.push_back(width == 128 ? v : v & ((Native(1) << width) - 1));
    }
  }
  return values;
}

TEST(PortableUint128, ArithmeticMatchesTheNativeType) {
  const std::vector<Native> values = Operands();
  for (const Native a : values) {
    for (const Native b : values) {
      const PortableUint128 pa = Portable(a), pb = Portable(b);
      ASSERT_TRUE(FromPortable(pa + pb) == a + b);
      // Both sides wrap modulo 2^128 when b is larger: 0 - 1 gives all ones.
      ASSERT_TRUE(FromPortable(pa - pb) == a - b);
      ASSERT_TRUE(FromPortable(pa * pb) == a * b);
      ASSERT_TRUE(FromPortable(pa & pb) == (a & b));
      ASSERT_EQ(pa < pb, a < b);
      ASSERT_EQ(pa == pb, a == b);
      // Division by zero is undefined for the native type, so there is nothing to compare with.
      if (b != 0) {
        ASSERT_TRUE(FromPortable(pa / pb) == a / b);
        ASSERT_TRUE(FromPortable(pa % pb) == a % b);
      }
      Native native_product = 0;
      PortableUint128 portable_product;
      // The product is compared even when it overflows, since the builtin still stores the wrapped
      // low 128 bits. All ones squared reports overflow and leaves 1.
      ASSERT_EQ(MultiplyOverflows(pa, pb, &portable_product),
                __builtin_mul_overflow(a, b, &native_product));
      ASSERT_TRUE(FromPortable(portable_product) == native_product);
    }
  }
}

TEST(PortableUint128, ShiftsMatchTheNativeType) {
  for (const Native a : Operands()) {
    // Shifts stop at 127 because a native shift by 128 is undefined. 0 and 64 matter most, as a
    // plain shift by 64 minus the count, or by the count itself, would be undefined on a 64-bit
    // half.
    for (int shift = 0; shift < 128; ++shift) {
      ASSERT_TRUE(FromPortable(Portable(a) << shift) == a << shift) << shift;
      ASSERT_TRUE(FromPortable(Portable(a) >> shift) == a >> shift) << shift;
    }
  }
}

TEST(PortableUint128, FullProductOfTwo64BitValues) {
  std::mt19937_64 engine(7);
  for (int i = 0; i < 10'000; ++i) {
    const uint64_t a = engine(), b = engine();
    ASSERT_TRUE(FromPortable(PortableUint128::Product64(a, b)) == Native(a) * b);
  }
  // The largest product is 2^128 - 2^65 + 1, so the high half is 2^64 - 2 and the low half is 1.
  EXPECT_TRUE(FromPortable(PortableUint128::Product64(~uint64_t{0}, ~uint64_t{0})) ==
              Native(~uint64_t{0}) * ~uint64_t{0});
}

}  // namespace

#endif
