// Vertex coordinates read from model text: decimal numbers and vertex tags.
#include "model_text/vertex_text.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "model_text/tag_text.hpp"

namespace ovelund_3mf::detail {
namespace {

// Powers of ten that a double holds exactly.
constexpr std::array<double, 23> kExactPowersOfTen = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// Their inverses, each within half a unit in the last place: multiplying by
// one costs a few cycles where a division costs tens, for one more rounding.
constexpr std::array<double, 23> kInversePowersOfTen = {
    1e-0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,  1e-8,  1e-9,  1e-10, 1e-11,
    1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits read so far: at most 19 significant ones in `mantissa`, the
// others folded into the power of ten. Leading zeros are not significant.
struct Digits {
  uint64_t mantissa = 0;
  int significant = 0;
  long exponent = 0;
  bool any = false;

  // Reads digits from `p` up to `end`; returns the first byte that is not one.
  // In the fraction every digit taken lowers the exponent.
  const char* Read(const char* p, const char* end, bool fraction) {
    for (; p < end; ++p) {
      const auto digit = static_cast<unsigned>(*p - '0');
      if (digit > 9) break;
      any = true;
      if (significant < 19) {
        mantissa = mantissa * 10 + digit;
        significant += mantissa != 0;
        exponent -= fraction;
      } else {
        exponent += !fraction;
      }
    }
    return p;
  }
};

double Scale(uint64_t mantissa, long exponent) {
  const double m = static_cast<double>(mantissa);
  if (mantissa == 0) return 0;
  if (exponent >= 0 && exponent < 23) return m * kExactPowersOfTen[static_cast<size_t>(exponent)];
  if (exponent < 0 && exponent > -23) return m * kInversePowersOfTen[static_cast<size_t>(-exponent)];
  return m * std::pow(10.0, static_cast<double>(exponent));
}

// Reads the number at the start of [p, end) into `value`; returns where it
// stops, or null when no number starts there.
const char* ReadNumber(const char* p, const char* end, double& value) {
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  Digits digits;
  p = digits.Read(p, end, false);
  if (p < end && *p == '.') p = digits.Read(p + 1, end, true);
  if (!digits.any) return nullptr;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative_exponent = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    if (p == end || !IsDigit(*p)) return nullptr;
    long exponent = 0;
    for (; p < end && IsDigit(*p); ++p) {
      if (exponent < 100'000) exponent = exponent * 10 + (*p - '0');
    }
    digits.exponent += negative_exponent ? -exponent : exponent;
  }
  const double magnitude = Scale(digits.mantissa, digits.exponent);
  value = negative ? -magnitude : magnitude;
  return p;
}

// The value of attribute `name` (e.g. "x") as FindAttributeValue finds it;
// NaN when it is missing or not a number up to its closing quote.
float Coordinate(std::string_view body, std::string_view name) {
  const std::optional<AttributeValue> found = FindAttributeValue(body, name);
  if (!found) return std::numeric_limits<float>::quiet_NaN();
  const char* const end = body.data() + body.size();
  double value = 0;
  const char* stop = ReadNumber(body.data() + found->at, end, value);
  if (stop == nullptr || stop == end || *stop != found->quote) return std::numeric_limits<float>::quiet_NaN();
  return NearestFloat(value);
}

}  // namespace

float NearestFloat(double value) {
  // Half a unit in the last place above the largest float (2^128 - 2^103):
  // what lies below rounds to a finite float, what lies at or above it to
  // infinity.
  constexpr double kRoundsToInfinity = 0x1.ffffffp+127;
  if (value >= kRoundsToInfinity) return std::numeric_limits<float>::infinity();
  if (value <= -kRoundsToInfinity) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

std::optional<double> ParseDecimal(std::string_view text) {
  const char* const end = text.data() + text.size();
  double value = 0;
  const char* stop = ReadNumber(text.data(), end, value);
  if (stop != end) return std::nullopt;
  return value;
}

std::optional<Vec3f> ReadOrderedCoordinates(std::string_view body, size_t& length) {
  const char* p = body.data();
  const char* const end = p + body.size();
  std::array<float, 3> xyz{};
  for (size_t k = 0; k < 3; ++k) {
    const std::string_view name = kCoordinateNames[k];
    const size_t lead = name.size() + 3;  // ` x="`
    // The names are one letter: compared directly, not by a call to memcmp.
    if (static_cast<size_t>(end - p) < lead || p[0] != ' ' || p[1] != name[0] || p[lead - 2] != '=' ||
        p[lead - 1] != '"') {
      return std::nullopt;
    }
    double value = 0;
    p = ReadNumber(p + lead, end, value);
    if (p == nullptr || p == end || *p != '"') return std::nullopt;
    xyz[k] = NearestFloat(value);
    ++p;
  }
  length = static_cast<size_t>(p - body.data());
  // Numbers hold no white space, so these are the first attributes of their
  // names, which the general path would take too.
  return Vec3f{xyz[0], xyz[1], xyz[2]};
}

Vec3f ParseVertexTag(std::string_view body) {
  size_t length = 0;
  if (const std::optional<Vec3f> ordered = ReadOrderedCoordinates(body, length)) return *ordered;
  return {Coordinate(body, kCoordinateNames[0]), Coordinate(body, kCoordinateNames[1]),
          Coordinate(body, kCoordinateNames[2])};
}

}  // namespace ovelund_3mf::detail
