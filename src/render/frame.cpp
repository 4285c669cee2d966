// The view's placement of each mesh, the build's extent across the view, and the frame that fits it.
#include "render/frame.hpp"

#include <algorithm>
#include <array>

#include "render/vector_lanes.hpp"

namespace ovelund_3mf::detail {
namespace {

// The view's right and up of four vertices at a time, in floats, taking
// their least and greatest values.
class BoundsOfFour {
 public:
  explicit BoundsOfFour(const Placement& view) {
    for (size_t k = 0; k < 4; ++k) {
      right_.coefficient[k] = Splat(view.m[3 * k]);
      up_.coefficient[k] = Splat(view.m[3 * k + 1]);
    }
  }

  // Vertices [first, first + 4).
  void Add(const Vec3f* first) {
    const FourVertices v(first);
    const Floats right = right_.Of(v), up = up_.Of(v);
    // The vertices first: a NaN coordinate leaves the bounds as they are.
    min_x_ = Min(right, min_x_), max_x_ = Max(right, max_x_);
    min_y_ = Min(up, min_y_), max_y_ = Max(up, max_y_);
  }

  void AddTo(ViewBounds& bounds) const {
    for (size_t k = 0; k < 4; ++k) {
      bounds.min_x = Min<double>(min_x_[k], bounds.min_x), bounds.max_x = Max<double>(max_x_[k], bounds.max_x);
      bounds.min_y = Min<double>(min_y_[k], bounds.min_y), bounds.max_y = Max<double>(max_y_[k], bounds.max_y);
    }
  }

 private:
  PlacementRow right_, up_;
  Floats min_x_ = Splat(INFINITY), max_x_ = Splat(-INFINITY);
  Floats min_y_ = Splat(INFINITY), max_y_ = Splat(-INFINITY);
};

}  // namespace

Placement ViewPlacement(const Placement& placement, const ViewBasis& basis) {
  Placement rotation;
  for (size_t row = 0; row < 3; ++row) {
    rotation.m[3 * row + 0] = basis.right[row];
    rotation.m[3 * row + 1] = basis.up[row];
    rotation.m[3 * row + 2] = basis.toward[row];
  }
  rotation.m[9] = rotation.m[10] = rotation.m[11] = 0;
  return placement.Then(rotation);
}

void ViewBounds::Add(const ViewBounds& other) {
  min_x = std::min(min_x, other.min_x), max_x = std::max(max_x, other.max_x);
  min_y = std::min(min_y, other.min_y), max_y = std::max(max_y, other.max_y);
}

ViewBounds BoundsOf(std::span<const PlacedMesh> placed, const ViewBasis& basis, size_t part, size_t parts) {
  ViewBounds bounds;
  for (const PlacedMesh& mesh : placed) {
    const auto& vertices = mesh.object->mesh.vertices;
    const size_t begin = vertices.size() * part / parts, end = vertices.size() * (part + 1) / parts;
    if (begin == end) continue;
    BoundsOfFour four(ViewPlacement(mesh.placement, basis));
    size_t i = begin;
    for (; i + 4 <= end; i += 4) four.Add(&vertices[i]);
    // The last few go the same way, padded with the last vertex, so that
    // every vertex is computed alike whatever the parts.
    std::array<Vec3f, 4> rest;
    rest.fill(vertices[end - 1]);
    std::copy(vertices.begin() + i, vertices.begin() + end, rest.begin());
    four.Add(rest.data());
    four.AddTo(bounds);
  }
  return bounds;
}

SampleFrame FitFrame(const ViewBounds& bounds, uint32_t width, uint32_t height, double margin) {
  SampleFrame frame;
  frame.width = width;
  frame.height = height;
  if (!(bounds.min_x <= bounds.max_x)) return frame;
  frame.cx = (bounds.min_x + bounds.max_x) / 2;
  frame.cy = (bounds.min_y + bounds.max_y) / 2;
  const double room_x = width * (1 - 2 * margin), room_y = height * (1 - 2 * margin);
  const double span_x = bounds.max_x - bounds.min_x, span_y = bounds.max_y - bounds.min_y;
  frame.scale = std::min(span_x > 0 ? room_x / span_x : INFINITY, span_y > 0 ? room_y / span_y : INFINITY);
  if (!std::isfinite(frame.scale)) frame.scale = 1;
  return frame;
}

}  // namespace ovelund_3mf::detail
