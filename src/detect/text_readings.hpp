// Triangle readings from model text: each mesh's vertices kept so its triangles find their corners.
#pragma once

#include <cstddef>
#include <deque>
#include <string_view>
#include <vector>

#include "model_text/triangle_scan.hpp"
#include "ovelund_3mf/types.hpp"
#include "watermark/triangle_readings.hpp"

namespace ovelund_3mf::detail {

// Adds a reading for every triangle a scan reports. The vertices of the mesh
// being read are kept, at most `vertex_budget` of them: a triangle naming a
// vertex past those, or not yet seen, has no anchor.
class TextReadings final : public ModelTagHandler {
 public:
  TextReadings(TriangleReadings& out, size_t vertex_budget)
      : ModelTagHandler(true), out_(out), budget_(vertex_budget) {}

  void OnMesh() override { vertices_.clear(); }
  void OnVertex(std::string_view body) override;
  void OnTriangle(const IndexTriangle& triangle) override;
  void OnPinnedTriangle(const IndexTriangle&) override {
    if (!out_.Full()) out_.AddPinned();
  }
  // A model part has ended: its vertices are not the next part's.
  void EndPart() { vertices_.clear(); }

 private:
  TriangleReadings& out_;
  size_t budget_;
  // In blocks, so that a long list costs its length and no spare capacity.
  std::deque<Vec3f> vertices_;
};

}  // namespace ovelund_3mf::detail
