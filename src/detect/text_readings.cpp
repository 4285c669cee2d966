// Triangle readings from model text: each mesh's vertices kept so its triangles find their corners.
#include "detect/text_readings.hpp"

#include <cmath>

#include "model_text/vertex_text.hpp"

namespace ovelund_3mf::detail {

void TextReadings::OnVertex(std::string_view body) {
  if (vertices_.size() >= budget_) return;
  vertices_.push_back(body.empty() ? Vec3f{NAN, NAN, NAN} : ParseVertexTag(body));
}

void TextReadings::OnTriangle(const IndexTriangle& triangle) {
  if (out_.Full()) return;
  out_.Add(triangle, ShapeAt(vertices_, triangle));
}

}  // namespace ovelund_3mf::detail
