// Depth-tested triangle rasterization into bands of supersamples, and their reduction to pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "render/render_scene.hpp"
#include "render/view.hpp"

namespace ovelund_3mf::detail {

// Supersamples per pixel side: each pixel's colour and coverage come from
// kSamplesPerSide x kSamplesPerSide samples, which antialiases the edges.
inline constexpr uint32_t kSamplesPerSide = 3;

// How build coordinates map to sample coordinates: x = (dot(p, right) - cx)
// * scale + width / 2, y = height / 2 - (dot(p, up) - cy) * scale.
struct SampleFrame {
  double scale = 1;
  double cx = 0;
  double cy = 0;
  uint32_t width = 0;   // in samples
  uint32_t height = 0;  // in samples
};

// The frame that fits every placed vertex into `width` x `height` samples
// with `margin` (a share of each side) left free.
SampleFrame FitFrame(std::span<const PlacedMesh> placed, const ViewBasis& basis, uint32_t width,
                     uint32_t height, double margin);

// Sample rows [row_begin, row_end) of the image: for each sample its
// nearness, colour and the number of the triangle that drew it.
struct SampleBand {
  uint32_t row_begin = 0;
  uint32_t row_end = 0;
  uint32_t width = 0;
  std::vector<float> nearness;
  std::vector<uint32_t> rgb;
  std::vector<uint64_t> triangle;  // kNoTriangle where nothing was drawn

  static constexpr uint64_t kNoTriangle = ~uint64_t{0};

  void Reset(uint32_t begin, uint32_t end, uint32_t band_width);
  // Takes each sample of `other` that is nearer, or as near and drawn by an
  // earlier triangle: the result does not depend on how triangles were shared out.
  void Merge(const SampleBand& other);
};

// Draws triangles [first, last) of the placed meshes, numbered across them
// in order, into `band`: hidden surfaces removed per sample (the nearer wins,
// the earlier triangle on a tie), flat shaded by the basis' light, corner
// colours blended across the triangle.
void DrawTriangles(std::span<const PlacedMesh> placed, const CornerColors& colors,
                   const ViewBasis& basis, const SampleFrame& frame, uint64_t first, uint64_t last,
                   SampleBand& band);

// The RGBA pixels of pixel rows covered by `band` (whose rows are whole
// pixels): colour the mean of the drawn samples, alpha their share.
void ReducePixels(const SampleBand& band, std::span<uint8_t> rgba, uint32_t pixel_width);

}  // namespace ovelund_3mf::detail
