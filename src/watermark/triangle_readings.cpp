// What detection reads from each triangle for both anchorings, and their decoding.
#include "watermark/triangle_readings.hpp"

#include <array>

#include "format/geometry_anchor.hpp"
#include "format/triangle_rotation.hpp"

namespace ovelund_3mf::detail {
namespace {

// A reordering of a triangle's three corners that a tool may have applied to
// every triangle: corner j as read was corner kFrom[j] as written.
using CornerOrder = std::array<uint8_t, 3>;
constexpr std::array<CornerOrder, 4> kWrittenOrders = {{
    {0, 1, 2},  // as written
    {0, 2, 1},  // winding turned by swapping the last two corners
    {1, 0, 2},  // ... the first two
    {2, 1, 0},  // ... the first and the last
}};

// The bit of each triangle under `order`: the writer puts the anchor corner
// first for 0 and last for 1; anything else, or no anchor, abstains.
std::vector<uint8_t> GeometryVotes(const std::vector<uint8_t>& positions, const CornerOrder& order) {
  std::vector<uint8_t> votes(positions.size(), kNoVote);
  for (size_t i = 0; i < positions.size(); ++i) {
    if (positions[i] == kNoAnchor) continue;
    const uint8_t written = order[positions[i]];
    if (written == 0) votes[i] = 0;
    if (written == 2) votes[i] = 1;
  }
  return votes;
}

std::vector<uint8_t> IndexVotes(const std::vector<uint8_t>& rotations) {
  std::vector<uint8_t> votes(rotations.size());
  for (size_t i = 0; i < rotations.size(); ++i) votes[i] = rotations[i] & 1;
  return votes;
}

bool HasPayload(const std::optional<DecodedFrame>& frame) {
  return frame && !frame->payload.empty();
}

}  // namespace

void TriangleReadings::Add(const IndexTriangle& triangle, const Vec3f* corners) {
  index_rotations.push_back(static_cast<uint8_t>(RotationOf(triangle.v1, triangle.v2, triangle.v3)));
  int anchor = -1;
  if (corners != nullptr) anchor = ShapeOf(corners[0], corners[1], corners[2]).AnchorCorner(kReadMargin);
  anchor_positions.push_back(anchor < 0 ? kNoAnchor : static_cast<uint8_t>(anchor));
}

void TriangleReadings::Truncate(size_t count) {
  if (count >= size()) return;
  index_rotations.resize(count);
  anchor_positions.resize(count);
}

std::optional<AnchoredFrame> DecodeReadings(const std::vector<uint8_t>& key,
                                            const TriangleReadings& readings) {
  if (readings.size() == 0) return std::nullopt;
  const FrameDecoder decoder(key, readings.size());
  std::optional<DecodedFrame> frame = decoder.Decode(IndexVotes(readings.index_rotations));
  if (HasPayload(frame)) return AnchoredFrame{std::move(*frame), WatermarkAnchor::Index};
  for (const CornerOrder& order : kWrittenOrders) {
    frame = decoder.Decode(GeometryVotes(readings.anchor_positions, order));
    if (HasPayload(frame)) return AnchoredFrame{std::move(*frame), WatermarkAnchor::Geometry};
  }
  return std::nullopt;
}

void FillResult(std::optional<AnchoredFrame> decoded, WatermarkResult& result) {
  if (!decoded) return;
  result.has_l1_payload = true;
  result.payload_truncated = decoded->frame.truncated;
  result.payload = std::move(decoded->frame.payload);
  result.anchor = decoded->anchor;
}

}  // namespace ovelund_3mf::detail
