// Rasterizing placed triangles with edge functions and a depth test, then averaging supersamples.
#include "render/rasterizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ovelund_3mf::detail {
namespace {

struct ScreenPoint {
  double x, y, near;
};

// A mesh's placement followed by the view's rotation: a vertex straight to
// view coordinates (right, up, toward), one 3 x 4 product per corner.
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

// A vertex straight to sample coordinates: x and y first, which decide
// whether a triangle covers a sample at all, `near` only for those that do.
struct ScreenMap {
  std::array<double, 4> x, y, near;

  ScreenMap(const Placement& view, const SampleFrame& frame) {
    for (size_t k = 0; k < 3; ++k) {
      x[k] = view.m[3 * k] * frame.scale;
      y[k] = -view.m[3 * k + 1] * frame.scale;
      near[k] = view.m[3 * k + 2];
    }
    x[3] = (view.m[9] - frame.cx) * frame.scale + frame.width / 2.0;
    y[3] = frame.height / 2.0 - (view.m[10] - frame.cy) * frame.scale;
    near[3] = view.m[11];
  }
  static double Row(const std::array<double, 4>& r, const Vec3f& p) {
    return p.x * r[0] + p.y * r[1] + p.z * r[2] + r[3];
  }
  ScreenPoint Flat(const Vec3f& p) const { return {Row(x, p), Row(y, p), 0}; }
};

// Ambient light plus light from `light`, on either side of the
// triangle; corners in view coordinates.
double Shade(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& light) {
  const Vector3 normal = Normalized(Cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                                          {c[0] - a[0], c[1] - a[1], c[2] - a[2]}));
  return 0.35 + 0.65 * std::fabs(Dot(normal, light));
}



uint32_t PackRgb(double r, double g, double b) {
  const auto channel = [](double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 255.0) + 0.5); };
  return channel(r) | channel(g) << 8 | channel(b) << 16;
}

// The samples a triangle may cover within a band: columns [x0, x1], rows [y0, y1].
struct SampleBox {
  double x0, x1, y0, y1;
  bool empty() const { return !(x0 <= x1 && y0 <= y1); }
};

// The first sample index at or after coordinate `v` (samples sit at
// half-integer coordinates), for `v` in [-1, 2^30]: ceil(v - 0.5) without a
// library call.
double FirstSampleAt(double v) {
  const double shifted = v - 0.5;
  const auto whole = static_cast<int64_t>(shifted);  // truncates toward 0
  return static_cast<double>(whole + (static_cast<double>(whole) < shifted ? 1 : 0));
}

// The last sample index at or before coordinate `v`: floor(v - 0.5).
double LastSampleAt(double v) {
  const double shifted = v - 0.5;
  const auto whole = static_cast<int64_t>(shifted);
  return static_cast<double>(whole - (static_cast<double>(whole) > shifted ? 1 : 0));
}

SampleBox BoxOf(const std::array<ScreenPoint, 3>& s, const SampleBand& band) {
  // Clamped first, so that the integer conversions stay in range; NaN
  // corners (non-finite vertices) fail the comparisons and give an empty box.
  const double high_x = band.width + 1.0, high_y = band.row_end + 1.0;
  const double min_x = std::max(-1.0, std::min(std::min(s[0].x, s[1].x), s[2].x));
  const double max_x = std::min(high_x, std::max(std::max(s[0].x, s[1].x), s[2].x));
  const double min_y = std::max(-1.0, std::min(std::min(s[0].y, s[1].y), s[2].y));
  const double max_y = std::min(high_y, std::max(std::max(s[0].y, s[1].y), s[2].y));
  if (!(min_x <= max_x && min_y <= max_y && max_y >= band.row_begin)) return {1, 0, 1, 0};
  return {std::max(0.0, FirstSampleAt(min_x)), std::min(band.width - 1.0, LastSampleAt(max_x)),
          std::max(static_cast<double>(band.row_begin), FirstSampleAt(min_y)),
          std::min(band.row_end - 1.0, LastSampleAt(max_y))};
}

// Fills the samples of `box` inside the triangle `s` (corners on the screen)
// that are nearer than what they hold.
void Fill(const std::array<ScreenPoint, 3>& s, const SampleBox& box, const std::array<Color, 3>& color,
          double shade, uint64_t number, SampleBand& band) {
  const double area = (s[1].x - s[0].x) * (s[2].y - s[0].y) - (s[1].y - s[0].y) * (s[2].x - s[0].x);
  if (!(std::fabs(area) > 0)) return;
  const double sign = area > 0 ? 1.0 : -1.0;
  const double inverse = 1.0 / std::fabs(area);
  // Edge k's function at a sample, and its steps along x.
  const auto edge = [&](const ScreenPoint& p, const ScreenPoint& q, double x, double y) {
    return sign * ((q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x));
  };
  const double step0 = -sign * (s[2].y - s[1].y), step1 = -sign * (s[0].y - s[2].y), step2 = -sign * (s[1].y - s[0].y);
  for (double y = box.y0; y <= box.y1; ++y) {
    double w0 = edge(s[1], s[2], box.x0 + 0.5, y + 0.5);
    double w1 = edge(s[2], s[0], box.x0 + 0.5, y + 0.5);
    double w2 = edge(s[0], s[1], box.x0 + 0.5, y + 0.5);
    size_t at = (static_cast<size_t>(y) - band.row_begin) * band.width + static_cast<size_t>(box.x0);
    for (double x = box.x0; x <= box.x1; ++x, ++at, w0 += step0, w1 += step1, w2 += step2) {
      if (w0 < 0 || w1 < 0 || w2 < 0) continue;
      const double b0 = w0 * inverse, b1 = w1 * inverse, b2 = w2 * inverse;
      const auto near = static_cast<float>(b0 * s[0].near + b1 * s[1].near + b2 * s[2].near);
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
    const Placement view = ViewPlacement(mesh.placement, basis);
    for (const Vec3f& vertex : mesh.object->mesh.vertices) {
      const Vector3 v = view.Apply(vertex);
      min_x = std::min(min_x, v[0]), max_x = std::max(max_x, v[0]);
      min_y = std::min(min_y, v[1]), max_y = std::max(max_y, v[1]);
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
  const Vector3 light = ViewLight();
  uint64_t number = 0;  // of the mesh's first triangle
  for (const PlacedMesh& mesh : placed) {
    const auto& triangles = mesh.object->mesh.triangles;
    const uint64_t end = number + triangles.size();
    const Placement view = ViewPlacement(mesh.placement, basis);
    const ScreenMap screen(view, frame);
    const auto& vertices = mesh.object->mesh.vertices;
    for (uint64_t n = std::max(first, number); n < std::min(last, end); ++n) {
      const IndexTriangle& t = triangles[n - number];
      // A document that does not validate still renders: such triangles are passed over.
      if (t.v1 >= vertices.size() || t.v2 >= vertices.size() || t.v3 >= vertices.size()) continue;
      std::array<ScreenPoint, 3> s = {screen.Flat(vertices[t.v1]), screen.Flat(vertices[t.v2]),
                                      screen.Flat(vertices[t.v3])};
      // Most triangles of a large mesh cover no sample of the band: skip them before shading.
      const SampleBox box = BoxOf(s, band);
      if (box.empty()) continue;
      const Vector3 a = view.Apply(vertices[t.v1]), b = view.Apply(vertices[t.v2]), c = view.Apply(vertices[t.v3]);
      s[0].near = a[2], s[1].near = b[2], s[2].near = c[2];
      Fill(s, box, colors.Of(*mesh.object, n - number), Shade(a, b, c, light), n, band);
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
