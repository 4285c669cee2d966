// Where the picture looks: the view's placement of each mesh, the build's extent across it, the frame that fits it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "render/render_scene.hpp"
#include "render/view.hpp"

namespace ovelund_3mf::detail {

// Supersamples per pixel side: each pixel's colour and coverage come from
// kSamplesPerSide x kSamplesPerSide samples, which antialiases the edges.
inline constexpr uint32_t kSamplesPerSide = 2;

// How build coordinates map to sample coordinates: x = (dot(p, right) - cx)
// * scale + width / 2, y = height / 2 - (dot(p, up) - cy) * scale.
struct SampleFrame {
  double scale = 1;
  double cx = 0;
  double cy = 0;
  uint32_t width = 0;   // in samples
  uint32_t height = 0;  // in samples
};

// A mesh's placement followed by the view's rotation: a vertex straight to
// view coordinates (right, up, toward).
Placement ViewPlacement(const Placement& placement, const ViewBasis& basis);

// The extent of placed vertices across the view (right) and up it.
struct ViewBounds {
  double min_x = INFINITY, max_x = -INFINITY;
  double min_y = INFINITY, max_y = -INFINITY;

  void Add(const ViewBounds& other);
};

// The bounds of part `part` of `parts` of every placed mesh's vertices: the
// parts together hold them all, and their bounds add up to the same
// whatever their number.
ViewBounds BoundsOf(std::span<const PlacedMesh> placed, const ViewBasis& basis, size_t part, size_t parts);

// The frame that fits `bounds` into `width` x `height` samples with `margin`
// (a share of each side) left free.
SampleFrame FitFrame(const ViewBounds& bounds, uint32_t width, uint32_t height, double margin);

}  // namespace ovelund_3mf::detail
