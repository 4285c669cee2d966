// The composition of affine transforms in doubles.
#include "core/affine.hpp"

#include <cstddef>

namespace ovelund_3mf::detail {

Affine AffineOf(const Transform& t) {
  Affine a;
  for (size_t i = 0; i < a.size(); ++i) a[i] = t.m[i];
  return a;
}

Affine ComposeAffine(const Affine& first, const Affine& then) {
  Affine out;
  for (size_t row = 0; row < 4; ++row) {
    for (size_t col = 0; col < 3; ++col) {
      double sum = row == 3 ? then[9 + col] : 0.0;
      for (size_t k = 0; k < 3; ++k) sum += first[3 * row + k] * then[3 * k + col];
      out[3 * row + col] = sum;
    }
  }
  return out;
}

}  // namespace ovelund_3mf::detail
