// Affine transforms of row vectors in doubles: the one composition every placement uses.
#pragma once

#include <array>

#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::detail {

// A transform's twelve entries in doubles, in Transform's order: the linear
// part R in [0..8] row by row, the translation t in [9..11]; a point p (a
// row vector) goes to p R + t.
using Affine = std::array<double, 12>;

// The entries of `t`, exactly.
Affine AffineOf(const Transform& t);

// `first`, then `then`: the transform p -> (p R1 + t1) R2 + t2, that is
// R1 R2 and t1 R2 + t2. Each entry sums its three products in order after
// the translation's entry (t2's for the last row, else 0).
Affine ComposeAffine(const Affine& first, const Affine& then);

}  // namespace ovelund_3mf::detail
