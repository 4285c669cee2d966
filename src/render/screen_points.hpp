// Vertices on the screen: a block of triangles' vertices mapped once, four at a time, with the samples nearest to each.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ovelund_3mf/thumbnail.hpp"
#include "ovelund_3mf/types.hpp"
#include "render/frame.hpp"
#include "render/vector_lanes.hpp"

namespace ovelund_3mf::detail {

// Points on the screen in sample units (`near` grows toward the viewer),
// each with the samples nearest to it as lanes: the first column and row at
// or after it, then the last column and row at or before it negated, taken
// within a sample of the frame. A triangle's samples lie between its
// corners' first and last ones: its box is the lane-wise minimum.
struct ScreenPoints {
  static_assert(kMaxThumbnailSide * kSamplesPerSide + 2 <= INT16_MAX, "samples of a side fit a lane");

  std::vector<float> x, y, near;
  std::vector<SampleLanes> samples;

  // Room for `count` points, rounded up to a multiple of four.
  void Resize(size_t count);
};

// Vertices straight to sample coordinates, four at a time in floats.
// `near` is scaled as x and y are, so that a triangle's normal on the
// screen points where its normal in view coordinates does.
class ScreenMap {
 public:
  ScreenMap(const Placement& view, const SampleFrame& frame);

  // Vertices [in, in + 4) into points [at, at + 4) of `out`.
  void MapFour(const Vec3f* in, ScreenPoints& out, size_t at) const;

 private:
  PlacementRow x_, y_, near_;
  Floats high_x_, high_y_;
};

// The corners of a triangle: three points of `points`.
struct Corners {
  const ScreenPoints* points;
  std::array<uint32_t, 3> at;
};

// The least and the greatest vertex index of `triangles`.
std::array<uint32_t, 2> IndexRange(std::span<const IndexTriangle> triangles);

// The screen points of the vertices a block of triangles uses. Neighbouring
// triangles share most corners and mostly use a short run of vertex indices:
// such a run is mapped once, each vertex once. Other blocks map every corner.
class BlockPoints {
 public:
  static constexpr size_t kTriangles = 8192;
  // Longest run of indices mapped ahead: bounds the memory per thread.
  static constexpr uint32_t kMaxRun = 3 * kTriangles;

  BlockPoints(std::span<const Vec3f> vertices, const ScreenMap& screen);

  // Prepares for `block`, whose corners past the vertices are never asked
  // for; tells whether every corner of the block is a vertex.
  bool Prepare(std::span<const IndexTriangle> block);

  // The corners of `t`, valid until the next call.
  Corners CornersOf(const IndexTriangle& t) {
    if (mapped_) return {&run_, {t.v1 - low_, t.v2 - low_, t.v3 - low_}};
    return MapCorners(t);
  }

 private:
  Corners MapCorners(const IndexTriangle& t);

  std::span<const Vec3f> vertices_;
  const ScreenMap& screen_;
  ScreenPoints run_;      // vertices [low_, low_ + run length) when mapped_
  ScreenPoints corners_;  // one triangle's corners otherwise
  uint32_t low_ = 0;
  bool mapped_ = false;
};

}  // namespace ovelund_3mf::detail
