// Depth-tested triangle rasterization into bands of supersamples, and their reduction to pixels.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// Sample rows [row_begin, row_end) of the image: for each sample its
// nearness and colour, with kDrawn set once a triangle drew it.
struct SampleBand {
  uint32_t row_begin = 0;
  uint32_t row_end = 0;
  uint32_t width = 0;
  std::vector<float> nearness;
  std::vector<uint32_t> rgb;  // red in the low byte, then green, blue, kDrawn

  static constexpr uint32_t kDrawn = 0xFF000000;

  void Reset(uint32_t begin, uint32_t end, uint32_t band_width);
  // Takes each sample of `later` in sample rows [first_row, last_row) that
  // is nearer; `later`'s triangles all come after this band's. Within a
  // band the earlier triangle keeps a sample on a tie, so merging the bands
  // of consecutive runs of triangles in order gives what one band drawing
  // them all would hold: the result does not depend on how triangles were
  // shared out.
  void Merge(const SampleBand& later, uint32_t first_row, uint32_t last_row);
};

// Draws triangles [first, last) of the placed meshes, numbered across them
// in order, into `band`: hidden surfaces removed per sample (the nearer wins,
// the earlier triangle on a tie), flat shaded by the basis' light, corner
// colours blended across the triangle.
void DrawTriangles(std::span<const PlacedMesh> placed, const CornerColors& colors,
                   const ViewBasis& basis, const SampleFrame& frame, uint64_t first, uint64_t last,
                   SampleBand& band);

// The RGBA pixels of pixel rows [first_row, last_row), which `band` covers:
// colour the mean of the drawn samples, alpha their share.
void ReducePixels(const SampleBand& band, uint32_t first_row, uint32_t last_row, std::span<uint8_t> rgba,
                  uint32_t pixel_width);

}  // namespace ovelund_3mf::detail
