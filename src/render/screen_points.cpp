// Vertices to screen points four at a time, and the runs of vertices a block of triangles uses.
#include "render/screen_points.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ovelund_3mf::detail {
namespace {

using EightShorts = int16_t __attribute__((vector_size(16)));

// Into [-1, high], so that the integer conversions stay in range. NaN (from
// a vertex that is not finite) goes to -1: its triangles have no finite
// area, and the rasterizer passes them over.
Floats Clamp(Floats v, Floats high) {
  const Floats low = Splat(-1);
  const Floats below = v < high ? v : high;
  return v > low ? below : low;
}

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

template <typename T, typename Vector>
void Store(std::vector<T>& to, size_t at, const Vector& v) {
  std::memcpy(&to[at], &v, sizeof(v));
}

}  // namespace

void ScreenPoints::Resize(size_t count) {
  count = (count + 3) / 4 * 4;
  x.resize(count);
  y.resize(count);
  near.resize(count);
  samples.resize(count);
}

ScreenMap::ScreenMap(const Placement& view, const SampleFrame& frame)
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

void ScreenMap::MapFour(const Vec3f* in, ScreenPoints& out, size_t at) const {
  const FourVertices v(in);
  const Floats x = x_.Of(v), y = y_.Of(v);
  Store(out.x, at, x);
  Store(out.y, at, y);
  Store(out.near, at, near_.Of(v));
  const auto [first_x, last_x] = SamplesAround(Clamp(x, high_x_));
  const auto [first_y, last_y] = SamplesAround(Clamp(y, high_y_));
  // Four lanes per point: the lanes of points k and k + 1 side by side.
  const EightShorts firsts = __builtin_convertvector(__builtin_shufflevector(first_x, first_y, 0, 1, 2, 3, 4, 5, 6, 7),
                                                     EightShorts);
  const EightShorts lasts = __builtin_convertvector(__builtin_shufflevector(-last_x, -last_y, 0, 1, 2, 3, 4, 5, 6, 7),
                                                    EightShorts);
  Store(out.samples, at, __builtin_shufflevector(firsts, lasts, 0, 4, 8, 12, 1, 5, 9, 13));
  Store(out.samples, at + 2, __builtin_shufflevector(firsts, lasts, 2, 6, 10, 14, 3, 7, 11, 15));
}

std::array<uint32_t, 2> IndexRange(std::span<const IndexTriangle> triangles) {
  // Four indices at a time on signed lanes, each index moved by 2^31 so that
  // the signed order is the unsigned one.
  static_assert(sizeof(IndexTriangle) == 3 * sizeof(uint32_t), "triangles are packed");
  constexpr int32_t kShift = INT32_MIN;
  const auto* bytes = reinterpret_cast<const unsigned char*>(triangles.data());
  const size_t count = 3 * triangles.size(), whole = count / 4 * 4;
  Ints low = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, high = -low - 1;
  for (size_t i = 0; i < whole; i += 4) {
    Ints indices;
    std::memcpy(&indices, bytes + i * sizeof(uint32_t), sizeof(indices));
    indices ^= kShift;
    low = Min(low, indices);
    high = Max(high, indices);
  }
  int32_t least = INT32_MAX, greatest = INT32_MIN;
  for (int lane = 0; lane < 4; ++lane) least = Min(least, low[lane]), greatest = Max(greatest, high[lane]);
  for (size_t i = whole; i < count; ++i) {
    int32_t index;
    std::memcpy(&index, bytes + i * sizeof(uint32_t), sizeof(index));
    least = Min(least, index ^ kShift);
    greatest = Max(greatest, index ^ kShift);
  }
  return {static_cast<uint32_t>(least ^ kShift), static_cast<uint32_t>(greatest ^ kShift)};
}

BlockPoints::BlockPoints(std::span<const Vec3f> vertices, const ScreenMap& screen)
    : vertices_(vertices), screen_(screen) {
  corners_.Resize(4);
}

bool BlockPoints::Prepare(std::span<const IndexTriangle> block) {
  auto [low, high] = IndexRange(block);
  mapped_ = false;
  if (vertices_.empty()) return false;
  const bool valid = high < vertices_.size();
  high = static_cast<uint32_t>(std::min<uint64_t>(high, vertices_.size() - 1));
  if (!(low <= high && high - low < kMaxRun)) return valid;
  mapped_ = true;
  low_ = low;
  const uint32_t count = high - low + 1, whole = count / 4 * 4;
  run_.Resize(count);
  for (uint32_t i = 0; i < whole; i += 4) screen_.MapFour(&vertices_[low + i], run_, i);
  if (whole < count) {
    // The last few go the same way, padded with the last vertex.
    std::array<Vec3f, 4> rest;
    rest.fill(vertices_[high]);
    std::copy(vertices_.begin() + low + whole, vertices_.begin() + high + 1, rest.begin());
    screen_.MapFour(rest.data(), run_, whole);
  }
  return valid;
}

Corners BlockPoints::MapCorners(const IndexTriangle& t) {
  const std::array<Vec3f, 4> corners = {vertices_[t.v1], vertices_[t.v2], vertices_[t.v3], vertices_[t.v3]};
  screen_.MapFour(corners.data(), corners_, 0);
  return {&corners_, {0, 1, 2}};
}

}  // namespace ovelund_3mf::detail
