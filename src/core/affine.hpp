// Affine transforms of row vectors in doubles: the one composition and application every placement uses.
#pragma once

#include <array>

#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::detail {

// A transform's twelve entries in doubles, in Transform's order: the linear
// part R in [0..8] row by row, the translation t in [9..11]; a point p (a
// row vector) goes to p R + t.
using Affine = std::array<double, 12>;

// A placement in doubles: nested components compose without being rounded
// to float at every level; what is placed is rounded once.
struct Placement {
  Affine m = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

  // The entries of `t`, exactly.
  static Placement Of(const Transform& t);
  // This placement, then `after`: p -> (p R1 + t1) R2 + t2, that is R1 R2
  // and t1 R2 + t2. Each entry sums its three products in order after the
  // translation's entry (t2's for the last row, else 0).
  Placement Then(const Placement& after) const;
  // Where it puts `p`: p R + t, each coordinate rounded to float once.
  Vec3f Apply(const Vec3f& p) const;
  // Its entries rounded to float.
  Transform Rounded() const;
};

}  // namespace ovelund_3mf::detail
