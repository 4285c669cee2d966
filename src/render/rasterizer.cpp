// Rasterizing placed triangles with edge functions and a depth test, then averaging supersamples.
#include "render/rasterizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace ovelund_3mf::detail {
namespace {

// Minimum and maximum as selects, which compile without branches: for the
// corners of triangles their outcome follows no pattern. A NaN `a` gives
// `b`. On lanes, lane by lane.
template <typename T>
T Min(T a, T b) { return a < b ? a : b; }
template <typename T>
T Max(T a, T b) { return a > b ? a : b; }

// Four floats, and four 32-bit integers, one instruction per operation on
// any x86-64.
using Floats = float __attribute__((vector_size(16)));
using Ints = int32_t __attribute__((vector_size(16)));

Floats Splat(double v) {
  const auto f = static_cast<float>(v);
  return Floats{f, f, f, f};
}

// The coordinates of four consecutive vertices, one vector per axis.
struct FourVertices {
  static_assert(sizeof(Vec3f) == 3 * sizeof(float), "vertices are packed");
  Floats xs, ys, zs;

  explicit FourVertices(const Vec3f* first) {
    Floats a, b, c;
    const auto* bytes = reinterpret_cast<const unsigned char*>(first);
    std::memcpy(&a, bytes, sizeof(a));
    std::memcpy(&b, bytes + sizeof(a), sizeof(b));
    std::memcpy(&c, bytes + 2 * sizeof(a), sizeof(c));
    xs = Floats{a[0], a[3], b[2], c[1]};
    ys = Floats{a[1], b[0], b[3], c[2]};
    zs = Floats{a[2], b[1], c[0], c[3]};
  }
};

// One row of a placement: x, y and z coefficients, then the offset.
struct PlacementRow {
  Floats coefficient[4];

  Floats Of(const FourVertices& v) const {
    return v.xs * coefficient[0] + v.ys * coefficient[1] + v.zs * coefficient[2] + coefficient[3];
  }
};

// A corner on the screen, all in sample units (`near` grows toward the
// viewer), with the samples nearest to it: the first column and row at or
// after it and the last at or before it, taken within a sample of the frame.
// A triangle's samples lie between its corners' first and last ones.
struct ScreenPoint {
  // Lanes compared at once (one instruction each on any x86-64): first
  // column, first row, then last column and last row negated, so that a
  // triangle's box is the lane-wise minimum over its corners.
  using Lanes = int16_t __attribute__((vector_size(8)));
  static_assert(kMaxThumbnailSide * kSamplesPerSide + 2 <= INT16_MAX, "samples of a side fit a lane");

  float x, y, near;
  Lanes samples;
};

// The samples nearest to coordinates `v`, for `v` in [-1, 2^15) (samples
// sit at half-integer coordinates): the first at or after each, ceil(v -
// 0.5), and the last at or before it, floor(v - 0.5).
std::pair<Ints, Ints> SamplesAround(Floats v) {
  const Floats shifted = v - 0.5f;
  const Ints whole = __builtin_convertvector(shifted, Ints);  // truncates toward 0
  const Floats back = __builtin_convertvector(whole, Floats);
  // A comparison gives -1 where it holds.
  return {whole - (back < shifted), whole + (back > shifted)};
}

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

// Vertices straight to sample coordinates, four at a time. `near` is scaled
// as x and y are, so that a triangle's normal on the screen points where its
// normal in view coordinates does.
class ScreenMap {
 public:
  ScreenMap(const Placement& view, const SampleFrame& frame)
      : high_x_(Splat(frame.width + 1.0)), high_y_(Splat(frame.height + 1.0)) {
    for (size_t k = 0; k < 3; ++k) {
      x_.coefficient[k] = Splat(view.m[3 * k] * frame.scale);
      y_.coefficient[k] = Splat(-view.m[3 * k + 1] * frame.scale);
      near_.coefficient[k] = Splat(view.m[3 * k + 2] * frame.scale);
    }
    x_.coefficient[3] = Splat((view.m[9] - frame.cx) * frame.scale + frame.width / 2.0);
    y_.coefficient[3] = Splat(frame.height / 2.0 - (view.m[10] - frame.cy) * frame.scale);
    near_.coefficient[3] = Splat(view.m[11] * frame.scale);
  }

  // The points of vertices [in, in + 4), into out[0] to out[3].
  void MapFour(const Vec3f* in, ScreenPoint* out) const {
    const FourVertices v(in);
    const Floats x = x_.Of(v), y = y_.Of(v), near = near_.Of(v);
    const auto [first_x, last_x] = SamplesAround(Clamp(x, high_x_));
    const auto [first_y, last_y] = SamplesAround(Clamp(y, high_y_));
    for (size_t k = 0; k < 4; ++k) {
      out[k] = {x[k], y[k], near[k],
                ScreenPoint::Lanes{static_cast<int16_t>(first_x[k]), static_cast<int16_t>(first_y[k]),
                                   static_cast<int16_t>(-last_x[k]), static_cast<int16_t>(-last_y[k])}};
    }
  }

 private:
  // Into [-1, high], so that the integer conversions stay in range. NaN
  // (from a vertex that is not finite) goes to -1: its triangles have no
  // finite area, and Fill passes them over.
  static Floats Clamp(Floats v, Floats high) {
    const Floats low = Splat(-1);
    const Floats below = v < high ? v : high;
    return v > low ? below : low;
  }

  PlacementRow x_, y_, near_;
  Floats high_x_, high_y_;
};

// The least and the greatest vertex index of `triangles`, four indices at a
// time: on signed lanes, each index moved by 2^31 so that the signed order
// is the unsigned one.
std::pair<uint32_t, uint32_t> IndexRange(std::span<const IndexTriangle> triangles) {
  using Lanes = int32_t __attribute__((vector_size(16)));
  static_assert(sizeof(IndexTriangle) == 3 * sizeof(uint32_t), "triangles are packed");
  constexpr int32_t kShift = INT32_MIN;
  const auto* bytes = reinterpret_cast<const unsigned char*>(triangles.data());
  const size_t count = 3 * triangles.size(), whole = count / 4 * 4;
  Lanes low = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, high = -low - 1;
  for (size_t i = 0; i < whole; i += 4) {
    Lanes indices;
    std::memcpy(&indices, bytes + i * sizeof(uint32_t), sizeof(indices));
    indices ^= kShift;
    low = Min(low, indices);
    high = Max(high, indices);
  }
  int32_t least = INT32_MAX, greatest = INT32_MIN;
  for (int lane = 0; lane < 4; ++lane) least = Min(least, low[lane]), greatest = Max(greatest, high[lane]);
  for (size_t i = whole; i < count; ++i) {
    uint32_t index;
    std::memcpy(&index, bytes + i * sizeof(uint32_t), sizeof(index));
    least = Min(least, static_cast<int32_t>(index ^ 0x80000000u));
    greatest = Max(greatest, static_cast<int32_t>(index ^ 0x80000000u));
  }
  return {static_cast<uint32_t>(least) ^ 0x80000000u, static_cast<uint32_t>(greatest) ^ 0x80000000u};
}

// The screen points of the vertices a block of triangles uses. Neighbouring
// triangles share most corners and mostly use a short run of vertex indices:
// such a run is mapped once, each vertex once. Other blocks map every corner.
class BlockPoints {
 public:
  static constexpr size_t kTriangles = 8192;
  // Longest run of indices mapped ahead: bounds the memory per thread.
  static constexpr uint32_t kMaxRun = 3 * kTriangles;

  BlockPoints(std::span<const Vec3f> vertices, const ScreenMap& screen) : vertices_(vertices), screen_(screen) {}

  // Prepares for `block`, whose corners past the vertices are never asked
  // for; tells whether every corner of the block is a vertex.
  bool Prepare(std::span<const IndexTriangle> block) {
    auto [low, high] = IndexRange(block);
    mapped_ = false;
    if (vertices_.empty()) return false;
    const bool valid = high < vertices_.size();
    high = static_cast<uint32_t>(std::min<uint64_t>(high, vertices_.size() - 1));
    if (!(low <= high && high - low < kMaxRun)) return valid;
    mapped_ = true;
    low_ = low;
    const uint32_t count = high - low + 1, whole = count / 4 * 4;
    points_.resize(whole + 4);
    for (uint32_t i = 0; i < whole; i += 4) screen_.MapFour(&vertices_[low + i], &points_[i]);
    // The last few go the same way, padded with the last vertex.
    std::array<Vec3f, 4> rest;
    rest.fill(vertices_[high]);
    std::copy(vertices_.begin() + low + whole, vertices_.begin() + high + 1, rest.begin());
    screen_.MapFour(rest.data(), &points_[whole]);
    return valid;
  }

  // The corners of `t`, valid until the next call.
  std::array<const ScreenPoint*, 3> CornersOf(const IndexTriangle& t) {
    if (mapped_) return {&points_[t.v1 - low_], &points_[t.v2 - low_], &points_[t.v3 - low_]};
    const std::array<Vec3f, 4> corners = {vertices_[t.v1], vertices_[t.v2], vertices_[t.v3], vertices_[t.v3]};
    screen_.MapFour(corners.data(), corners_.data());
    return {&corners_[0], &corners_[1], &corners_[2]};
  }

 private:
  std::span<const Vec3f> vertices_;
  const ScreenMap& screen_;
  std::vector<ScreenPoint> points_;
  std::array<ScreenPoint, 4> corners_;
  uint32_t low_ = 0;
  bool mapped_ = false;
};

// The corners of a triangle on the screen.
using Corners = std::array<const ScreenPoint*, 3>;

// The samples a triangle may cover within a band: columns [x0, x1], rows [y0, y1].
struct SampleBox {
  int32_t x0, x1, y0, y1;
};

// Finds the box of a triangle's samples within a band, lane by lane.
class BoxFinder {
 public:
  using Lanes = ScreenPoint::Lanes;

  explicit BoxFinder(const SampleBand& band)
      : band_{0, static_cast<int16_t>(band.row_begin), static_cast<int16_t>(1 - static_cast<int32_t>(band.width)),
              static_cast<int16_t>(1 - static_cast<int32_t>(band.row_end))} {}

  // The box of the triangle `s`; false when it holds no sample. `reach`
  // takes in the triangle's samples, whether in the band or not.
  bool Find(const Corners& s, SampleBox& box, Lanes& reach) const {
    const Lanes lanes = Min(Min(s[0]->samples, s[1]->samples), s[2]->samples);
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

  explicit Corner(const ScreenPoint& p) : x(p.x), y(p.y), near(p.near) {}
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
  const Corner a(*s[0]), b(*s[1]), c(*s[2]);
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

void ViewBounds::Add(const ViewBounds& other) {
  min_x = std::min(min_x, other.min_x), max_x = std::max(max_x, other.max_x);
  min_y = std::min(min_y, other.min_y), max_y = std::max(max_y, other.max_y);
}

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
