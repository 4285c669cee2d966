// Slicer painting of a triangle: the attributes that hold it and how its subdivision tree is encoded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format/prusa_project.hpp"

namespace ovelund_3mf::detail {

// The triangle attributes in which slicers store painted regions: PrusaSlicer
// (multi-material, support and seam painting) and Bambu Studio / OrcaSlicer
// (the same three). Each value encodes one subdivision tree of the triangle.
inline constexpr std::array<std::string_view, 6> kPaintingAttributeNames = {
    "slic3rpe:mmu_segmentation", "slic3rpe:custom_supports", "slic3rpe:custom_seam",
    "paint_color",               "paint_supports",           "paint_seam",
};
static_assert(kPaintingAttribute.substr(1, kPaintingAttribute.size() - 3) == kPaintingAttributeNames[0]);

// The encoding. A value is upper-case hex digits, read from the last to the
// first, each digit one node code (a nibble), the tree in depth-first order.
// A node's low two bits are its number of split sides: 0 for a leaf, whose
// high two bits are its state, or 0b11 when the next digit holds the state
// less 3 (see WholeTrianglePaintCode). A split node's high two bits name its
// special side (0 to 2; 0 when all three sides are split), and its split
// sides + 1 children follow, the child created last first.
inline constexpr unsigned kPaintSplitMask = 0b0011;
inline constexpr unsigned kPaintExtendedState = 0b1100;
// The last extended state digit every reader reads the same (states 3 to
// 16): later PrusaSlicer versions read 0xE as the start of a longer state,
// Bambu Studio reads 0xF as "add 15 and read on", PrusaSlicer 2.5 reads
// both as one digit.
inline constexpr unsigned kPaintLastPlainStateDigit = 0xD;
// The deepest subdivision read: each level halves the triangle's sides, so
// slicers stop long before it (their brushes split down to tenths of a mm).
inline constexpr size_t kMaxPaintDepth = 32;

// A node's corners c0 c1 c2 and the midpoints of its sides are the corners
// of its children. Splitting one or two sides, the slicer lists the corners
// from the special side's corner on, so turning the node's corners and its
// special side alike gives the very same children. Splitting all three,
// children 0, 1, 2 are the corner triangles at c0, c1, c2, child 3 the middle
// one; corner child k has c_k at place kCornerPlace[k] of its corners.
// Turning the node's corners by t steps (c_t first), the middle child turns
// by t, and corner child k is corner child (k + t) % 3 of the node as it
// was, turned by CornerChildTurn(k, (k + t) % 3) steps.
inline constexpr std::array<uint8_t, 3> kCornerPlace = {0, 1, 1};
constexpr uint8_t CornerChildTurn(size_t new_child, size_t old_child) {
  return static_cast<uint8_t>((3 + kCornerPlace[old_child] - kCornerPlace[new_child]) % 3);
}

}  // namespace ovelund_3mf::detail
