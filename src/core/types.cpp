// Value type operations: finiteness, colour hex text, transform identity, composition and application.
#include "ovelund_3mf/types.hpp"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "core/affine.hpp"

namespace ovelund_3mf {

// NaN compares false with everything, so testing for `<= FLT_MAX` refuses NaN as well as both
// infinities.
bool Vec3f::IsFinite() const {
  return std::fabs(x) <= FLT_MAX && std::fabs(y) <= FLT_MAX && std::fabs(z) <= FLT_MAX;
}

std::string Color::ToHex() const {
  // Room for the longest form, "#" and eight digits, plus the terminating null.
  char buf[10];
  // Full opacity leaves the alpha digits out: 255, 0, 0 gives "#FF0000" with alpha 255 and
  // "#FF000080" with alpha 128. FromHex reads the short form back as alpha 255.
  if (a == 255) {
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", r, g, b);
  } else {
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", r, g, b, a);
  }
  return buf;
}

namespace {

// `c` must be a hexadecimal digit, since anything outside the first two ranges is taken as A to F.
// FromHex checks every character before it calls HexPair.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

uint8_t HexPair(const std::string& hex, size_t pos) {
  return static_cast<uint8_t>(16 * HexDigitValue(hex[pos]) + HexDigitValue(hex[pos + 1]));
}

}  // namespace

Color Color::FromHex(const std::string& hex) {
  const Color fallback{255, 255, 255, 255};
  if (hex.size() < 2 || hex[0] != '#') return fallback;
  for (size_t i = 1; i < hex.size(); ++i) {
    // The cast matters: a negative `char` passed to isxdigit is undefined behaviour.
    if (!std::isxdigit(static_cast<unsigned char>(hex[i]))) return fallback;
  }
  if (hex.size() != 7 && hex.size() != 9) return fallback;
  Color c{HexPair(hex, 1), HexPair(hex, 3), HexPair(hex, 5), 255};
  if (hex.size() == 9) c.a = HexPair(hex, 7);
  return c;
}

Transform Transform::Identity() { return Transform{}; }

Transform Transform::Translation(float tx, float ty, float tz) {
  Transform t;
  t.m[9] = tx;
  t.m[10] = ty;
  t.m[11] = tz;
  return t;
}

Transform Transform::Then(const Transform& after) const {
  return detail::Placement::Of(*this).Then(detail::Placement::Of(after)).Rounded();
}

Vec3f Transform::Apply(const Vec3f& p) const { return detail::Placement::Of(*this).Apply(p); }

bool Transform::IsIdentity(float eps) const {
  const Transform identity;
  for (size_t i = 0; i < m.size(); ++i) {
    // A difference of exactly `eps` still counts as identity.
    if (std::fabs(m[i] - identity.m[i]) > eps) return false;
  }
  return true;
}

}  // namespace ovelund_3mf
