// Unsigned 128-bit integers: the compiler's where it has one, else a portable pair of halves.
#pragma once

#include <cstdint>

namespace ovelund_3mf::detail {

// Two 64-bit halves with the operators the exact float formatting needs.
class PortableUint128 {
 public:
  // Being implicit, it lets plain integers stand beside 128-bit operands, as in `*this + 1`. The
  // default of 0 is also what DivMod's result starts from.
  constexpr PortableUint128(uint64_t low = 0) : high_(0), low_(low) {}  // NOLINT: implicit
  // The high half comes first here, and the braced returns of the operators below follow that
  // order.
  constexpr PortableUint128(uint64_t high, uint64_t low) : high_(high), low_(low) {}

  // Drops the high half, as a cast from a built-in 128-bit integer does.
  constexpr explicit operator uint64_t() const { return low_; }
  constexpr uint64_t High() const { return high_; }
  constexpr uint64_t Low() const { return low_; }

  friend constexpr bool operator==(PortableUint128 a, PortableUint128 b) {
    return a.high_ == b.high_ && a.low_ == b.low_;
  }
  friend constexpr bool operator<(PortableUint128 a, PortableUint128 b) {
    // The low halves decide only when the high halves are equal.
    return a.high_ != b.high_ ? a.high_ < b.high_ : a.low_ < b.low_;
  }
  friend constexpr bool operator>(PortableUint128 a, PortableUint128 b) { return b < a; }

  friend constexpr PortableUint128 operator&(PortableUint128 a, PortableUint128 b) {
    return {a.high_ & b.high_, a.low_ & b.low_};
  }
  friend constexpr PortableUint128 operator|(PortableUint128 a, PortableUint128 b) {
    return {a.high_ | b.high_, a.low_ | b.low_};
  }
  friend constexpr PortableUint128 operator+(PortableUint128 a, PortableUint128 b) {
    const uint64_t low = a.low_ + b.low_;
    // An unsigned sum is smaller than its operand exactly when it wrapped, which is the carry: low
    // halves 2^64 - 1 and 1 add up to 0, so 1 goes into the high half.
    return {a.high_ + b.high_ + (low < a.low_ ? 1 : 0), low};
  }
  friend constexpr PortableUint128 operator-(PortableUint128 a, PortableUint128 b) {
    // Takes a borrow from the high half when the low subtraction wraps.
    return {a.high_ - b.high_ - (a.low_ < b.low_ ? 1 : 0), a.low_ - b.low_};
  }
  // The low 128 bits of the product.
  friend constexpr PortableUint128 operator*(PortableUint128 a, PortableUint128 b) {
    const PortableUint128 low = Product64(a.low_, b.low_);
    // The product of the two high halves is a multiple of 2^128 and drops out. The cross products
    // count from bit 64 up, so their wrapped 64-bit values are all that is needed.
    return {low.high_ + a.high_ * b.low_ + a.low_ * b.high_, low.low_};
  }
  // Shifts by 0 to 127 bits.
  friend constexpr PortableUint128 operator<<(PortableUint128 a, int shift) {
    // Without this case the last line would shift a 64-bit half by 64, which is undefined.
    if (shift == 0) return a;
    // From 64 on, nothing of the old high half is left and the low half moves up whole; a shift of
    // 64 leaves it unchanged in the high half.
    if (shift >= 64) return {a.low_ << (shift - 64), 0};
    return {(a.high_ << shift) | (a.low_ >> (64 - shift)), a.low_ << shift};
  }
  friend constexpr PortableUint128 operator>>(PortableUint128 a, int shift) {
    // Kept apart for the same reason as in the left shift: `64 - shift` must stay below 64.
    if (shift == 0) return a;
    if (shift >= 64) return {0, a.high_ >> (shift - 64)};
    return {a.high_ >> shift, (a.low_ >> shift) | (a.high_ << (64 - shift))};
  }
  constexpr PortableUint128& operator*=(PortableUint128 b) { return *this = *this * b; }
  constexpr PortableUint128& operator<<=(int shift) { return *this = *this << shift; }
  constexpr PortableUint128& operator++() { return *this = *this + 1; }

  // The full product of two 64-bit values, from 32-bit pieces.
  static constexpr PortableUint128 Product64(uint64_t a, uint64_t b) {
    const uint64_t a0 = a & 0xFFFFFFFF, a1 = a >> 32, b0 = b & 0xFFFFFFFF, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    // Collects what lands in bits 32 to 63. Three terms below 2^32 cannot overflow 64 bits, and
    // what exceeds 32 bits is the carry into the high half. For a = b = 2^64 - 1 the sum is
    // 0xFFFFFFFE + 1 + 1 = 2^32, so the carry is 1 and the result is high 2^64 - 2, low 1.
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32),
            (middle << 32) | (p00 & 0xFFFFFFFF)};
  }

 private:
  uint64_t high_;
  uint64_t low_;
};

struct PortableDivision {
  PortableUint128 quotient;
  PortableUint128 remainder;
};

// Quotient and remainder of a / b, bit by bit (slow, but only the fallback
// pays for it); `b` is not zero.
constexpr PortableDivision DivMod(PortableUint128 a, PortableUint128 b) {
  // Both members start at zero through the default constructor; the loop relies on it.
  PortableDivision result;
  for (int bit = 127; bit >= 0; --bit) {
    // Long division in base 2: the next bit of `a` joins the remainder, and `b` is taken off where
    // it fits. For 7 / 2 the last three steps leave remainders 1, 1, 1 and set quotient bits 1 and
    // 0, giving 3 remainder 1.
    result.remainder = (result.remainder << 1) | ((a >> bit) & 1);
    if (!(result.remainder < b)) {
      result.remainder = result.remainder - b;
      result.quotient = result.quotient | (PortableUint128(1) << bit);
    }
  }
  return result;
}

// Runs the whole division, as does %, so code that needs both results pays once by calling DivMod.
constexpr PortableUint128 operator/(PortableUint128 a, PortableUint128 b) {
  return DivMod(a, b).quotient;
}
constexpr PortableUint128 operator%(PortableUint128 a, PortableUint128 b) {
  return DivMod(a, b).remainder;
}

// a * b into `out`; true when the product does not fit 128 bits.
constexpr bool MultiplyOverflows(PortableUint128 a, PortableUint128 b, PortableUint128* out) {
  *out = a * b;
  // Two non-zero high halves make the product at least 2^128. `out` already holds the low 128
  // bits, whatever is returned.
  if (a.High() != 0 && b.High() != 0) return true;
  const PortableUint128 low = PortableUint128::Product64(a.Low(), b.Low());
  // At least one high half is zero here, so at least one of these products is zero and their sum
  // cannot overflow.
  const PortableUint128 cross =
      PortableUint128::Product64(a.High(), b.Low()) + PortableUint128::Product64(a.Low(), b.High());
  // The cross sum is added at bit 64, so it must fit 64 bits itself and must not wrap when added
  // to the high half of the low product. For 2^127 * 2 the cross sum is 2^64, which overflows.
  return cross.High() != 0 || low.High() + cross.Low() < low.High();
}

#if defined(__SIZEOF_INT128__) && !defined(OVELUND_3MF_PORTABLE_INT128)
// `__extension__` keeps pedantic builds from warning about a type outside ISO C++.
__extension__ typedef unsigned __int128 Uint128;

// Same contract as the portable overload, including the wrapped product in `out`, so callers need
// not know which type Uint128 is.
constexpr bool MultiplyOverflows(Uint128 a, Uint128 b, Uint128* out) {
  return __builtin_mul_overflow(a, b, out);
}
#else
using Uint128 = PortableUint128;
#endif

}  // namespace ovelund_3mf::detail
