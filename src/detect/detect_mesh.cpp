// Reading the watermark payload of a mesh that is not a 3MF package.
#include <algorithm>
#include <new>

#include "ovelund_3mf/watermark.hpp"
#include "watermark/frame_search.hpp"

namespace ovelund_3mf {
namespace {

detail::TriangleReadings ReadMesh(const MeshView& mesh) {
  detail::TriangleReadings readings;
  const size_t count = std::min(mesh.triangles.size(), detail::kMaxFrameValues);
  readings.index_rotations.reserve(count);
  readings.anchor_positions.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    readings.Add(mesh.triangles[i], detail::ShapeAt(mesh.vertices, mesh.triangles[i]));
  }
  return readings;
}

}  // namespace

WatermarkResult DetectWatermarkInMesh(const MeshView& mesh, const std::vector<uint8_t>& key) {
  WatermarkResult result;
  try {
    detail::FillResult(detail::DecodeReadings(key, ReadMesh(mesh)), result);
  } catch (const std::bad_alloc&) {
    // Memory ran out: report nothing found.
  }
  return result;
}

}  // namespace ovelund_3mf
