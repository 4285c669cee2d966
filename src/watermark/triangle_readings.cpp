// What detection reads from each triangle for both anchorings.
#include "watermark/triangle_readings.hpp"

#include "format/geometry_anchor.hpp"
#include "format/triangle_rotation.hpp"

namespace ovelund_3mf::detail {

void TriangleReadings::Add(const IndexTriangle& triangle, const TriangleShape& shape) {
  index_rotations.push_back(static_cast<uint8_t>(RotationOf(triangle.v1, triangle.v2, triangle.v3)));
  // A negative corner means none was found; storing kNoAnchor keeps both lists the same length,
  // which size() relies on by counting just one.
  const int anchor = shape.AnchorCorner(kReadMargin);
  anchor_positions.push_back(anchor < 0 ? kNoAnchor : static_cast<uint8_t>(anchor));
}

void TriangleReadings::AddPinned() {
  index_rotations.push_back(kPinnedTriangle);
  anchor_positions.push_back(kNoAnchor);
}

void TriangleReadings::Truncate(size_t count) {
  // Only ever shortens: resizing upwards would append zeros, which read as real rotations and
  // anchors.
  if (count >= size()) return;
  index_rotations.resize(count);
  anchor_positions.resize(count);
}

}  // namespace ovelund_3mf::detail
