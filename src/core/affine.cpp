// The composition and application of affine transforms in doubles.
#include "core/affine.hpp"

#include <cstddef>

namespace ovelund_3mf::detail {

// Widens float transforms to doubles, composes them there, and goes back to float only in Apply
// and Rounded, so nesting depth adds no float rounding.
Placement Placement::Of(const Transform& t) {
  Placement p;
  for (size_t i = 0; i < p.m.size(); ++i) p.m[i] = t.m[i];
  return p;
}

Placement Placement::Then(const Placement& after) const {
  Placement out;
  for (size_t row = 0; row < 4; ++row) {
    for (size_t col = 0; col < 3; ++col) {
      // Row 3 is the translation: x shift 5, followed by a scaling by 2 with x shift 1, gives 1 +
      // 5 * 2 = 11.
      double sum = row == 3 ? after.m[9 + col] : 0.0;
      for (size_t k = 0; k < 3; ++k) sum += m[3 * row + k] * after.m[3 * k + col];
      out.m[3 * row + col] = sum;
    }
  }
  return out;
}

Vec3f Placement::Apply(const Vec3f& p) const {
  const auto axis = [&](size_t col) {
    return static_cast<float>(double{p.x} * m[col] + double{p.y} * m[3 + col] + double{p.z} * m[6 + col] +
                              m[9 + col]);
  };
  return {axis(0), axis(1), axis(2)};
}

Transform Placement::Rounded() const {
  Transform out;
  for (size_t i = 0; i < m.size(); ++i) out.m[i] = static_cast<float>(m[i]);
  return out;
}

}  // namespace ovelund_3mf::detail
