// Rasterizing placed triangles with edge functions and a depth test, then averaging supersamples.
#include "render/rasterizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "render/screen_points.hpp"
#include "render/vector_lanes.hpp"

namespace ovelund_3mf::detail {
namespace {

// The samples a triangle may cover within a band: columns [x0, x1], rows [y0, y1].
struct SampleBox {
  int32_t x0, x1, y0, y1;
};

// Finds the box of a triangle's samples within a band, lane by lane.
class BoxFinder {
 public:
  using Lanes = SampleLanes;

  explicit BoxFinder(const SampleBand& band)
      : band_{0, static_cast<int16_t>(band.row_begin), static_cast<int16_t>(1 - static_cast<int32_t>(band.width)),
              static_cast<int16_t>(1 - static_cast<int32_t>(band.row_end))} {}

  // The box of the triangle `s`; false when it holds no sample. `reach`
  // takes in the triangle's samples, whether in the band or not.
  bool Find(const Corners& s, SampleBox& box, Lanes& reach) const {
    const std::vector<SampleLanes>& samples = s.points->samples;
    const Lanes lanes = Min(Min(samples[s.at[0]], samples[s.at[1]]), samples[s.at[2]]);
    reach = Min(reach, lanes);
    const Lanes clamped = lanes < band_ ? band_ : lanes;
    // Empty when a first sample lies past the last: first + (-last) > 0.
    const Lanes sums = clamped + __builtin_shufflevector(clamped, clamped, 2, 3, 0, 1);
    if ((sums[0] > 0) | (sums[1] > 0)) return false;
    box = {clamped[0], -clamped[2], clamped[1], -clamped[3]};
    return true;
  }

 private:
  Lanes band_;
};

// A corner in doubles, for a triangle's edge functions and depth.
struct Corner {
  double x, y, near;

  Corner(const ScreenPoints& points, uint32_t at) : x(points.x[at]), y(points.y[at]), near(points.near[at]) {}
};

// Ambient light plus light from `light`, on either side of the triangle.
double Shade(const Corner& a, const Corner& b, const Corner& c, const Vector3& light) {
  // The screen's y grows downward: flipped back to the view's up.
  const Vector3 normal = Normalized(Cross({b.x - a.x, a.y - b.y, b.near - a.near},
                                          {c.x - a.x, a.y - c.y, c.near - a.near}));
  return 0.35 + 0.65 * std::fabs(Dot(normal, light));
}

// A colour channel rounded into a byte; NaN gives 0.
uint32_t Channel(double v) { return v > 0 ? static_cast<uint32_t>(std::min(v, 255.0) + 0.5) : 0; }

// A triangle's look, worked out only once one of its samples is seen: most
// triangles of a large mesh are drawn over or cover no sample at all.
struct TriangleLook {
  double shade;
  std::array<Color, 3> color;

  uint32_t Rgb(double b0, double b1, double b2) const {
    const auto mix = [&](uint8_t Color::*channel) {
      return Channel(shade * (b0 * (color[0].*channel) + b1 * (color[1].*channel) + b2 * (color[2].*channel)));
    };
    return SampleBand::kDrawn | mix(&Color::r) | mix(&Color::g) << 8 | mix(&Color::b) << 16;
  }
};

// An edge function of a triangle: positive on the triangle's side of the
// edge from p to q, growing by `step_x` and `step_y` per sample.
struct Edge {
  double step_x, step_y, at_first;

  Edge(const Corner& p, const Corner& q, double sign, double x, double y)
      : step_x(-sign * (q.y - p.y)), step_y(sign * (q.x - p.x)), at_first(step_x * (x - p.x) + step_y * (y - p.y)) {}
};

// Draws the samples of one triangle that it covers and that are nearer
// than what they hold; works out the triangle's look on the first.
template <typename Look>
class SampleWriter {
 public:
  SampleWriter(const Corner& a, const Corner& b, const Corner& c, double inverse_area, const Look& look,
               uint16_t run, SampleBand& band)
      : a_(a), b_(b), c_(c), inverse_(inverse_area), look_(look), run_(run), band_(band) {}

  // The sample at index `at` of the band, where the edge functions are w0, w1, w2.
  void Visit(double w0, double w1, double w2, size_t at) {
    // One branch, rarely taken, for whether the sample is drawn: whether a
    // sample is inside follows no pattern.
    const double b0 = w0 * inverse_, b1 = w1 * inverse_, b2 = w2 * inverse_;
    const auto near = static_cast<float>(b0 * a_.near + b1 * b_.near + b2 * c_.near);
    const bool inside = (w0 >= 0) & (w1 >= 0) & (w2 >= 0);
    const bool nearer = !(band_.rgb[at] & SampleBand::kDrawn) | (near > band_.nearness[at]);
    if (!(inside & nearer)) return;
    if (!seen_) {
      triangle_ = look_(a_, b_, c_);
      seen_ = true;
    }
    band_.nearness[at] = near;
    band_.rgb[at] = triangle_.Rgb(b0, b1, b2);
    band_.run[at] = run_;
  }

 private:
  const Corner &a_, &b_, &c_;
  double inverse_;
  const Look& look_;
  uint16_t run_;
  SampleBand& band_;
  TriangleLook triangle_{};
  bool seen_ = false;
};

// Fills the samples of `box` inside the triangle `s` that are nearer than
// what they hold, in the colours `look(a, b, c)` gives for its corners.
template <typename Look>
void Fill(const Corners& s, const SampleBox& box, const Look& look, uint16_t run, SampleBand& band) {
  const Corner a(*s.points, s.at[0]), b(*s.points, s.at[1]), c(*s.points, s.at[2]);
  const double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  // Corners out of range (vertices that are not finite, or near the largest
  // float) are passed over: nearness stays a number, so ties stay ties.
  if (!std::isfinite(area + a.near + b.near + c.near) || area == 0) return;
  const double sign = std::copysign(1.0, area);
  const double x = box.x0 + 0.5, y = box.y0 + 0.5;
  const Edge e0(b, c, sign, x, y), e1(c, a, sign, x, y), e2(a, b, sign, x, y);
  SampleWriter writer(a, b, c, 1.0 / std::fabs(area), look, run, band);
  size_t row_start = static_cast<size_t>(box.y0 - static_cast<int32_t>(band.row_begin)) * band.width + box.x0;
  double row0 = e0.at_first, row1 = e1.at_first, row2 = e2.at_first;
  if (box.x0 == box.x1) {
    // One column: most boxes of a mesh whose triangles are smaller than a sample.
    for (int32_t row = box.y0; row <= box.y1; ++row, row_start += band.width) {
      writer.Visit(row0, row1, row2, row_start);
      row0 += e0.step_y, row1 += e1.step_y, row2 += e2.step_y;
    }
    return;
  }
  for (int32_t row = box.y0; row <= box.y1; ++row, row_start += band.width) {
    double w0 = row0, w1 = row1, w2 = row2;
    for (size_t at = row_start; at <= row_start + (box.x1 - box.x0); ++at) {
      writer.Visit(w0, w1, w2, at);
      w0 += e0.step_x, w1 += e1.step_x, w2 += e2.step_x;
    }
    row0 += e0.step_y, row1 += e1.step_y, row2 += e2.step_y;
  }
}

}  // namespace

void SampleBand::Reset(uint32_t begin, uint32_t end, uint32_t band_width) {
  row_begin = begin;
  row_end = end;
  width = band_width;
  const size_t count = static_cast<size_t>(end - begin) * band_width;
  nearness.assign(count, 0.0f);
  rgb.assign(count, 0);
  run.assign(count, 0);
}

void SampleBand::Merge(const SampleBand& other, uint32_t first_row, uint32_t last_row) {
  const size_t end = static_cast<size_t>(last_row - row_begin) * width;
  for (size_t i = static_cast<size_t>(first_row - row_begin) * width; i < end; ++i) {
    if (!(other.rgb[i] & kDrawn)) continue;
    const bool take = !(rgb[i] & kDrawn) || other.nearness[i] > nearness[i] ||
                      (other.nearness[i] == nearness[i] && other.run[i] < run[i]);
    if (!take) continue;
    nearness[i] = other.nearness[i];
    rgb[i] = other.rgb[i];
    run[i] = other.run[i];
  }
}

void DrawTriangles(std::span<const PlacedMesh> placed, const CornerColors& colors,
                   const ViewBasis& basis, const SampleFrame& frame, uint64_t first, uint64_t last,
                   uint16_t run, SampleBand& band, RowSpan& rows) {
  const Vector3 light = ViewLight();
  const BoxFinder boxes(band);
  BoxFinder::Lanes reach{INT16_MAX, INT16_MAX, INT16_MAX, INT16_MAX};
  uint64_t number = 0;  // of the mesh's first triangle
  for (const PlacedMesh& mesh : placed) {
    const auto& triangles = mesh.object->mesh.triangles;
    const auto& vertices = mesh.object->mesh.vertices;
    const uint64_t begin = std::max(first, number), end = std::min(last, number + triangles.size());
    const ScreenMap screen(ViewPlacement(mesh.placement, basis), frame);
    BlockPoints points(vertices, screen);
    for (uint64_t block = begin; block < end; block += BlockPoints::kTriangles) {
      const uint64_t block_end = std::min<uint64_t>(end, block + BlockPoints::kTriangles);
      const bool indices_valid = points.Prepare(triangles.subspan(block - number, block_end - block));
      for (uint64_t n = block; n < block_end; ++n) {
        const IndexTriangle& t = triangles[n - number];
        // A document that does not validate still renders: such triangles are passed over.
        if (!indices_valid && Max(Max(t.v1, t.v2), t.v3) >= vertices.size()) continue;
        const Corners s = points.CornersOf(t);
        // Most triangles of a large mesh cover no sample of the band: skip them before shading.
        SampleBox box;
        if (!boxes.Find(s, box, reach)) continue;
        const auto look = [&](const Corner& a, const Corner& b, const Corner& c) {
          return TriangleLook{Shade(a, b, c, light), colors.Of(*mesh.object, n - number)};
        };
        Fill(s, box, look, run, band);
      }
    }
    number += triangles.size();
  }
  rows.first = std::min<int32_t>(rows.first, reach[1]);
  rows.last = std::max<int32_t>(rows.last, -reach[3]);
}

void ReducePixels(const SampleBand& band, uint32_t first_row, uint32_t last_row, std::span<uint8_t> rgba,
                  uint32_t pixel_width) {
  constexpr uint32_t k = kSamplesPerSide;
  for (uint32_t py = first_row; py < last_row; ++py) {
    for (uint32_t px = 0; px < pixel_width; ++px) {
      uint32_t drawn = 0, r = 0, g = 0, b = 0;
      for (uint32_t sy = 0; sy < k; ++sy) {
        for (uint32_t sx = 0; sx < k; ++sx) {
          const size_t at = static_cast<size_t>(py * k + sy - band.row_begin) * band.width + px * k + sx;
          if (!(band.rgb[at] & SampleBand::kDrawn)) continue;
          ++drawn;
          r += band.rgb[at] & 0xFF, g += band.rgb[at] >> 8 & 0xFF, b += band.rgb[at] >> 16 & 0xFF;
        }
      }
      if (drawn == 0) continue;
      uint8_t* pixel = &rgba[(static_cast<size_t>(py) * pixel_width + px) * 4];
      pixel[0] = static_cast<uint8_t>((r + drawn / 2) / drawn);
      pixel[1] = static_cast<uint8_t>((g + drawn / 2) / drawn);
      pixel[2] = static_cast<uint8_t>((b + drawn / 2) / drawn);
      pixel[3] = static_cast<uint8_t>((drawn * 255 + k * k / 2) / (k * k));
    }
  }
}

}  // namespace ovelund_3mf::detail
