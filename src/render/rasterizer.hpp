// Depth-tested triangle rasterization into bands of supersamples, and their reduction to pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "render/frame.hpp"
#include "render/render_scene.hpp"
#include "render/view.hpp"

namespace ovelund_3mf::detail {

// Sample rows [row_begin, row_end) of the image: for each sample its
// nearness, its colour with kDrawn set once a triangle drew it, and the
// number of the run of triangles that triangle belongs to.
struct SampleBand {
  uint32_t row_begin = 0;
  uint32_t row_end = 0;
  uint32_t width = 0;
  std::vector<float> nearness;
  std::vector<uint32_t> rgb;  // red in the low byte, then green, blue, kDrawn
  std::vector<uint16_t> run;

  static constexpr uint32_t kDrawn = 0xFF000000;

  void Reset(uint32_t begin, uint32_t end, uint32_t band_width);
  // Takes each sample of `other` in sample rows [first_row, last_row) that
  // is nearer, or as near and drawn by an earlier run. A band draws its runs
  // in increasing order and keeps a sample on a tie, so each sample ends up
  // with the nearest triangle, the first of them on a tie, however the runs
  // were shared out among bands.
  void Merge(const SampleBand& other, uint32_t first_row, uint32_t last_row);
};

// The sample rows a run of triangles reaches: [first, last], empty when last < first.
struct RowSpan {
  int32_t first = INT32_MAX;
  int32_t last = -1;

  bool Meets(uint32_t row_begin, uint32_t row_end) const {
    return first < static_cast<int64_t>(row_end) && last >= static_cast<int64_t>(row_begin);
  }
};

// Draws triangles [first, last) of the placed meshes, numbered across them
// in order, into `band` as run `run` (a band's runs go in increasing order):
// hidden surfaces removed per sample (the nearer wins, the earlier triangle
// on a tie), flat shaded by the basis' light, corner colours blended across
// the triangle. `rows` takes in the sample rows the triangles reach, in the
// band or not.
void DrawTriangles(std::span<const PlacedMesh> placed, const CornerColors& colors,
                   const ViewBasis& basis, const SampleFrame& frame, uint64_t first, uint64_t last,
                   uint16_t run, SampleBand& band, RowSpan& rows);

// The RGBA pixels of pixel rows [first_row, last_row), which `band` covers:
// colour the mean of the drawn samples, alpha their share.
void ReducePixels(const SampleBand& band, uint32_t first_row, uint32_t last_row, std::span<uint8_t> rgba,
                  uint32_t pixel_width);

}  // namespace ovelund_3mf::detail
