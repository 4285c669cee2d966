// Triangle readings from model text: each mesh's vertices kept so its triangles find their corners.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "ovelund_3mf/types.hpp"
#include "watermark/triangle_readings.hpp"
#include "watermark/triangle_scan.hpp"

namespace ovelund_3mf::detail {

// A number as model text writes one: an optional sign, digits with an
// optional fraction, an optional exponent; the whole of `text`. Close to the
// nearest double (within a few units in the last place), which is all the
// anchor's length ratios need.
std::optional<double> ParseDecimal(std::string_view text);

// The position of a vertex tag's body (" x=\"1\" y=\"2\" z=\"3\"/"); NaN
// coordinates where an attribute is missing or not a number.
Vec3f ParseVertexTag(std::string_view body);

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
  // A model part has ended: its vertices are not the next part's.
  void EndPart() { vertices_.clear(); }

 private:
  TriangleReadings& out_;
  size_t budget_;
  // In blocks, so that a long list costs its length and no spare capacity.
  std::deque<Vec3f> vertices_;
};

}  // namespace ovelund_3mf::detail
