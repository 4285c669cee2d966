// The even split of a run of items into contiguous pieces, for parallel loops.
#pragma once

#include <algorithm>
#include <cstddef>

namespace ovelund_3mf::detail {

// Items [begin, end).
struct IndexRange {
  size_t begin;
  size_t end;
};

// Piece `piece` of `count` items cut into `pieces` contiguous pieces: the
// first `count % pieces` pieces take one item more than the others.
constexpr IndexRange EvenSplit(size_t count, size_t pieces, size_t piece) {
  const size_t quotient = count / pieces;
  const size_t remainder = count % pieces;
  const size_t begin = piece * quotient + std::min(piece, remainder);
  return {begin, begin + quotient + (piece < remainder ? 1 : 0)};
}

}  // namespace ovelund_3mf::detail
