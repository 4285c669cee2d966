// Rasterizing placed triangles with edge functions and a depth test, then averaging supersamples.
#include "render/rasterizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ovelund_3mf::detail {
namespace {

struct ScreenPoint {
  double x, y, near;
};

ScreenPoint Project(const Vector3& p, const ViewBasis& basis, const SampleFrame& frame) {
  return {(Dot(p, basis.right) - frame.cx) * frame.scale + frame.width / 2.0,
          frame.height / 2.0 - (Dot(p, basis.up) - frame.cy) * frame.scale, Dot(p, basis.toward)};
}

// Ambient light plus light from the basis' direction, on either side of the triangle.
double Shade(const Vector3& a, const Vector3& b, const Vector3& c, const ViewBasis& basis) {
  const Vector3 normal = Normalized(Cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                                          {c[0] - a[0], c[1] - a[1], c[2] - a[2]}));
  return 0.35 + 0.65 * std::fabs(Dot(normal, basis.light));
}

uint32_t PackRgb(double r, double g, double b) {
  const auto channel = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
  return channel(r) | channel(g) << 8 | channel(b) << 16;
}

// Draws one triangle whose corners are already on the screen.
void DrawOne(const std::array<ScreenPoint, 3>& s, const std::array<Color, 3>& color, double shade,
             uint64_t number, SampleBand& band) {
  const double area = (s[1].x - s[0].x) * (s[2].y - s[0].y) - (s[1].y - s[0].y) * (s[2].x - s[0].x);
  if (!(std::fabs(area) > 0)) return;
  const double min_x = std::min({s[0].x, s[1].x, s[2].x}), max_x = std::max({s[0].x, s[1].x, s[2].x});
  const double min_y = std::min({s[0].y, s[1].y, s[2].y}), max_y = std::max({s[0].y, s[1].y, s[2].y});
  // Samples sit at half-integer coordinates.
  const auto first = [](double v, double low) { return std::max(low, std::ceil(v - 0.5)); };
  const auto last = [](double v, double high) { return std::min(high, std::floor(v - 0.5)); };
  const double x0 = first(min_x, 0), x1 = last(max_x, band.width - 1.0);
  const double y0 = first(min_y, band.row_begin), y1 = last(max_y, band.row_end - 1.0);
  if (!(x0 <= x1 && y0 <= y1)) return;
  const double sign = area > 0 ? 1.0 : -1.0;
  for (double y = y0; y <= y1; ++y) {
    const double py = y + 0.5;
    for (double x = x0; x <= x1; ++x) {
      const double px = x + 0.5;
      const double w0 = sign * ((s[2].x - s[1].x) * (py - s[1].y) - (s[2].y - s[1].y) * (px - s[1].x));
      const double w1 = sign * ((s[0].x - s[2].x) * (py - s[2].y) - (s[0].y - s[2].y) * (px - s[2].x));
      const double w2 = sign * ((s[1].x - s[0].x) * (py - s[0].y) - (s[1].y - s[0].y) * (px - s[0].x));
      if (w0 < 0 || w1 < 0 || w2 < 0) continue;
      const double total = w0 + w1 + w2;
      const double b0 = w0 / total, b1 = w1 / total, b2 = w2 / total;
      const auto near = static_cast<float>(b0 * s[0].near + b1 * s[1].near + b2 * s[2].near);
      const size_t at = (static_cast<size_t>(y) - band.row_begin) * band.width + static_cast<size_t>(x);
      if (band.triangle[at] != SampleBand::kNoTriangle && !(near > band.nearness[at])) continue;
      band.nearness[at] = near;
      band.triangle[at] = number;
      band.rgb[at] = PackRgb(shade * (b0 * color[0].r + b1 * color[1].r + b2 * color[2].r),
                             shade * (b0 * color[0].g + b1 * color[1].g + b2 * color[2].g),
                             shade * (b0 * color[0].b + b1 * color[1].b + b2 * color[2].b));
    }
  }
}

}  // namespace

SampleFrame FitFrame(std::span<const PlacedMesh> placed, const ViewBasis& basis, uint32_t width,
                     uint32_t height, double margin) {
  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
  double min_y = min_x, max_y = -min_x;
  for (const PlacedMesh& mesh : placed) {
    for (const IndexTriangle& t : mesh.object->mesh.triangles) {
      for (const uint32_t v : {t.v1, t.v2, t.v3}) {
        const Vector3 p = mesh.placement.Apply(mesh.object->mesh.vertices[v]);
        const double x = Dot(p, basis.right), y = Dot(p, basis.up);
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        min_y = std::min(min_y, y), max_y = std::max(max_y, y);
      }
    }
  }
  SampleFrame frame;
  frame.width = width;
  frame.height = height;
  if (!(min_x <= max_x)) return frame;
  frame.cx = (min_x + max_x) / 2;
  frame.cy = (min_y + max_y) / 2;
  const double room_x = width * (1 - 2 * margin), room_y = height * (1 - 2 * margin);
  const double span_x = max_x - min_x, span_y = max_y - min_y;
  frame.scale = std::min(span_x > 0 ? room_x / span_x : INFINITY, span_y > 0 ? room_y / span_y : INFINITY);
  if (!std::isfinite(frame.scale)) frame.scale = 1;
  return frame;
}

void SampleBand::Reset(uint32_t begin, uint32_t end, uint32_t band_width) {
  row_begin = begin;
  row_end = end;
  width = band_width;
  const size_t count = static_cast<size_t>(end - begin) * band_width;
  nearness.assign(count, 0.0f);
  rgb.assign(count, 0);
  triangle.assign(count, kNoTriangle);
}

void SampleBand::Merge(const SampleBand& other) {
  for (size_t i = 0; i < triangle.size(); ++i) {
    if (other.triangle[i] == kNoTriangle) continue;
    const bool take = triangle[i] == kNoTriangle || other.nearness[i] > nearness[i] ||
                      (other.nearness[i] == nearness[i] && other.triangle[i] < triangle[i]);
    if (!take) continue;
    nearness[i] = other.nearness[i];
    rgb[i] = other.rgb[i];
    triangle[i] = other.triangle[i];
  }
}

void DrawTriangles(std::span<const PlacedMesh> placed, const CornerColors& colors,
                   const ViewBasis& basis, const SampleFrame& frame, uint64_t first, uint64_t last,
                   SampleBand& band) {
  uint64_t number = 0;  // of the mesh's first triangle
  for (const PlacedMesh& mesh : placed) {
    const auto& triangles = mesh.object->mesh.triangles;
    const uint64_t end = number + triangles.size();
    for (uint64_t n = std::max(first, number); n < std::min(last, end); ++n) {
      const IndexTriangle& t = triangles[n - number];
      const auto& vertices = mesh.object->mesh.vertices;
      const Vector3 a = mesh.placement.Apply(vertices[t.v1]);
      const Vector3 b = mesh.placement.Apply(vertices[t.v2]);
      const Vector3 c = mesh.placement.Apply(vertices[t.v3]);
      const std::array<ScreenPoint, 3> s = {Project(a, basis, frame), Project(b, basis, frame),
                                            Project(c, basis, frame)};
      // Most triangles of a large mesh miss a band: skip them before shading.
      if (std::max({s[0].y, s[1].y, s[2].y}) < band.row_begin ||
          std::min({s[0].y, s[1].y, s[2].y}) > band.row_end) {
        continue;
      }
      DrawOne(s, colors.Of(*mesh.object, n - number), Shade(a, b, c, basis), n, band);
    }
    number = end;
  }
}

void ReducePixels(const SampleBand& band, std::span<uint8_t> rgba, uint32_t pixel_width) {
  constexpr uint32_t k = kSamplesPerSide;
  const uint32_t first_row = band.row_begin / k;
  for (uint32_t py = first_row; py < band.row_end / k; ++py) {
    for (uint32_t px = 0; px < pixel_width; ++px) {
      uint32_t drawn = 0, r = 0, g = 0, b = 0;
      for (uint32_t sy = 0; sy < k; ++sy) {
        for (uint32_t sx = 0; sx < k; ++sx) {
          const size_t at = static_cast<size_t>(py * k + sy - band.row_begin) * band.width + px * k + sx;
          if (band.triangle[at] == SampleBand::kNoTriangle) continue;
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
