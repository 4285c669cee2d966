// Tests of the frame search: fed in pieces it settles on what the whole gives,
// before the readings end, and a cut-back forgets what the cut readings decided.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "anchor_meshes.hpp"
#include "anchor_packages.hpp"
#include "format/geometry_anchor.hpp"
#include "watermark/frame_search.hpp"
#include "watermark/triangle_readings.hpp"

namespace ovelund_3mf {
namespace {

using namespace ovelund_3mf::testing;
using detail::AnchoredFrame;
using detail::DecodeReadings;
using detail::FrameSearch;
using detail::TriangleReadings;

// Readings of a written mesh, one per triangle in order.
TriangleReadings ReadingsOf(const Mesh& mesh) {
  TriangleReadings readings;
  for (const IndexTriangle& t : mesh.triangles) readings.Add(t, detail::ShapeAt(mesh.vertices, t));
  return readings;
}

// Fed in pieces, the search settles on the same answer as the whole at once,
// settles before the readings end, and a cut-back undoes what the cut
// readings decided.
TEST(FrameSearch, PiecewiseEqualsWholeAndStopsEarly) {
  for (const auto anchor : {WatermarkAnchor::Index, WatermarkAnchor::Geometry}) {
    const TriangleReadings all = ReadingsOf(WrittenMesh(TorusMesh(64, 32), anchor));
    const std::optional<AnchoredFrame> whole = DecodeReadings(kKey, all);
    ASSERT_TRUE(whole);
    for (const size_t piece : {1u, 7u, 500u}) {
      FrameSearch search(kKey);
      TriangleReadings so_far;
      bool settled = false;
      for (size_t i = 0; i < all.size() && !settled; i += piece) {
        for (size_t j = i; j < std::min(all.size(), i + piece); ++j) {
          so_far.index_rotations.push_back(all.index_rotations[j]);
          so_far.anchor_positions.push_back(all.anchor_positions[j]);
        }
        settled = search.Update(so_far, false);
      }
      EXPECT_TRUE(settled);
      EXPECT_LT(so_far.size(), all.size() / 2);  // 8 * 21 * 3 triangles hold the frame
      ASSERT_TRUE(search.Result());
      EXPECT_EQ(search.Result()->frame.payload, whole->frame.payload);
      EXPECT_EQ(search.Result()->anchor, anchor);
    }
  }
  // 100 junk readings (too few to settle repetition 3), then cut back to none: the search then finds the
  // frame in what follows, as if the junk had never been read.
  const TriangleReadings marked = ReadingsOf(WrittenMesh(TorusMesh(64, 32), WatermarkAnchor::Geometry));
  TriangleReadings junk;
  for (size_t i = 0; i < 100; ++i) junk.Add({0, 1, static_cast<uint32_t>(2 + i % 3)}, {});
  FrameSearch search(kKey);
  EXPECT_FALSE(search.Update(junk, false));
  search.Truncate(0);
  EXPECT_TRUE(search.Update(marked, true));
  ASSERT_TRUE(search.Result());
  EXPECT_EQ(search.Result()->frame.payload, kPayload);
}

}  // namespace
}  // namespace ovelund_3mf
