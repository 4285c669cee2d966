// What detection reads from each triangle for both anchorings, and their decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ovelund_3mf/types.hpp"
#include "ovelund_3mf/watermark.hpp"
#include "ovelund_3mf/write_options.hpp"
#include "watermark/decode.hpp"

namespace ovelund_3mf::detail {

// A triangle whose geometry anchor corner could not be told.
inline constexpr uint8_t kNoAnchor = 3;

// One entry per triangle in reading order, up to kMaxFrameValues of them.
struct TriangleReadings {
  // The rotation of the indices as read from their smallest one (0, 1 or 2).
  std::vector<uint8_t> index_rotations;
  // Where the geometry anchor corner sits in the order read (0, 1 or 2), or
  // kNoAnchor.
  std::vector<uint8_t> anchor_positions;

  size_t size() const { return index_rotations.size(); }
  bool Full() const { return size() >= kMaxFrameValues; }
  // Appends a triangle; `corners` are its three positions in the order read,
  // null when some are unknown.
  void Add(const IndexTriangle& triangle, const Vec3f* corners);
  // Drops the triangles from `count` on.
  void Truncate(size_t count);
};

// A frame and the anchoring it decoded under.
struct AnchoredFrame {
  DecodedFrame frame;
  WatermarkAnchor anchor = WatermarkAnchor::Index;
};

// Decodes the index anchoring first, then the geometry anchoring: with the
// corners as read, and as a tool that turned every triangle's winding (by
// swapping two of its corners, the same two everywhere) left them. Frames
// with an empty payload do not count.
std::optional<AnchoredFrame> DecodeReadings(const std::vector<uint8_t>& key,
                                            const TriangleReadings& readings);

// Sets the L1 fields of `result` from a decoded frame (none: left as they are).
void FillResult(std::optional<AnchoredFrame> decoded, WatermarkResult& result);

}  // namespace ovelund_3mf::detail
