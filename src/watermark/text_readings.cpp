// Triangle readings from model text: each mesh's vertices kept so its triangles find their corners.
#include "watermark/text_readings.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace ovelund_3mf::detail {
namespace {

// Powers of ten that a double holds exactly.
constexpr std::array<double, 23> kExactPowersOfTen = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits read so far: at most 19 significant ones in `mantissa`, the
// others folded into the power of ten.
struct Digits {
  uint64_t mantissa = 0;
  int significant = 0;
  long exponent = 0;
  bool any = false;

  // Leading zeros leave the mantissa at 0 and so use up none of the 19 places; 19 nines still fit
  // in 64 bits. Past the limit an integer digit raises the exponent, while a fraction digit is
  // dropped without effect. For 0.05 the mantissa ends at 5 and the exponent at -2.
  void Take(char c, bool fraction) {
    any = true;
    if (significant < 19) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
      if (mantissa != 0) ++significant;
      if (fraction) --exponent;
    } else if (!fraction) {
      ++exponent;
    }
  }
};

double Scale(uint64_t mantissa, long exponent) {
  const double m = static_cast<double>(mantissa);
  // Returning early keeps 0e999 at zero: further down, zero times an infinite power would be NaN.
  if (mantissa == 0) return 0;
  if (exponent >= 0 && exponent < 23) return m * kExactPowersOfTen[static_cast<size_t>(exponent)];
  // Divides by an exact power, as 0.01 and its like have no exact double to multiply by.
  if (exponent < 0 && exponent > -23) return m / kExactPowersOfTen[static_cast<size_t>(-exponent)];
  return m * std::pow(10.0, static_cast<double>(exponent));
}

// The text of `attribute` (e.g. " x=\"") up to its closing quote.
std::optional<std::string_view> AttributeText(std::string_view body, std::string_view attribute) {
  // The leading space in the attribute keeps x from matching the end of a longer name such as max.
  const size_t found = body.find(attribute);
  if (found == std::string_view::npos) return std::nullopt;
  const size_t start = found + attribute.size();
  const size_t quote = body.find('"', start);
  if (quote == std::string_view::npos) return std::nullopt;
  return body.substr(start, quote - start);
}

float Coordinate(std::string_view body, std::string_view attribute) {
  const std::optional<std::string_view> text = AttributeText(body, attribute);
  const std::optional<double> value = text ? ParseDecimal(*text) : std::nullopt;
  return value ? static_cast<float>(*value) : std::numeric_limits<float>::quiet_NaN();
}

}  // namespace

std::optional<double> ParseDecimal(std::string_view text) {
  size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  Digits digits;
  for (; i < text.size() && IsDigit(text[i]); ++i) digits.Take(text[i], false);
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && IsDigit(text[i]); ++i) digits.Take(text[i], true);
  }
  // Turns down an empty text, a lone sign and a lone point, while .5 and 5. pass.
  if (!digits.any) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool negative_exponent = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (i == text.size() || !IsDigit(text[i])) return std::nullopt;
    long exponent = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      // Further digits are still consumed but no longer counted, so the exponent stays at most
      // 999999 and cannot overflow.
      if (exponent < 100'000) exponent = exponent * 10 + (text[i] - '0');
    }
    // Adds to the shift from the digits: 1.25e3 has mantissa 125 and exponent -2 + 3 = 1, giving
    // 1250.
    digits.exponent += negative_exponent ? -exponent : exponent;
  }
  if (i != text.size()) return std::nullopt;
  const double value = Scale(digits.mantissa, digits.exponent);
  return negative ? -value : value;
}

Vec3f ParseVertexTag(std::string_view body) {
  return {Coordinate(body, " x=\""), Coordinate(body, " y=\""), Coordinate(body, " z=\"")};
}

void TextReadings::OnVertex(std::string_view body) {
  if (vertices_.size() >= budget_) return;
  // An empty body still takes a slot, so that later vertices keep the index triangles name them
  // by.
  vertices_.push_back(body.empty() ? Vec3f{NAN, NAN, NAN} : ParseVertexTag(body));
}

void TextReadings::OnTriangle(const IndexTriangle& triangle) {
  if (out_.Full()) return;
  const size_t count = vertices_.size();
  // The triangle is still added, since its index rotation needs no positions and later readings
  // must keep their place.
  if (triangle.v1 >= count || triangle.v2 >= count || triangle.v3 >= count) {
    out_.Add(triangle, nullptr);
    return;
  }
  const std::array<Vec3f, 3> corners = {vertices_[triangle.v1], vertices_[triangle.v2],
                                        vertices_[triangle.v3]};
  out_.Add(triangle, corners.data());
}

}  // namespace ovelund_3mf::detail
