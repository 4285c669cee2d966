// What detection reads from each triangle for both anchorings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/geometry_anchor.hpp"
#include "ovelund_3mf/types.hpp"
#include "watermark/decode.hpp"

namespace ovelund_3mf::detail {

// A triangle whose geometry anchor corner could not be told.
inline constexpr uint8_t kNoAnchor = 3;

// In index_rotations: a triangle that marking leaves in its corner order (its
// painting cannot be re-expressed for turned corners). It votes in no reading.
inline constexpr uint8_t kPinnedTriangle = 3;

// One entry per triangle in reading order, up to kMaxFrameValues of them.
struct TriangleReadings {
  // The rotation of the indices as read from their smallest one (0, 1 or 2),
  // or kPinnedTriangle.
  std::vector<uint8_t> index_rotations;
  // Where the geometry anchor corner sits in the order read (0, 1 or 2), or
  // kNoAnchor.
  std::vector<uint8_t> anchor_positions;

  size_t size() const { return index_rotations.size(); }
  bool Full() const { return size() >= kMaxFrameValues; }
  // Appends a triangle, read with `shape` (ShapeAt: no anchor when some of
  // its corners are unknown).
  void Add(const IndexTriangle& triangle, const TriangleShape& shape);
  // Appends a triangle that marking leaves as it is.
  void AddPinned();
  // Drops the triangles from `count` on.
  void Truncate(size_t count);
};

}  // namespace ovelund_3mf::detail
