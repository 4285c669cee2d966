// Tests of Mesh: append, validation, degenerate removal, bounding box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core_fixtures.hpp"
#include "ovelund_3mf/mesh.hpp"

namespace ovelund_3mf {
namespace {

using testing::OneTriangle;
using testing::Strip;

// Exercises Mesh on small hand-made arrays, then on large ones whose results are compared with
// serially computed ones. Validate counts degenerate and out-of-range triangles separately, and
// RemoveDegenerateTriangles drops both kinds. Triangle properties run parallel to the triangles
// but may be fewer, so several tests pin down how appending and removal treat a short or absent
// list.
TEST(MeshTest, QueriesReflectTheArrays) {
  Mesh m;
  EXPECT_TRUE(m.empty());
  m.vertices = {{0, 0, 0}};
  // Vertices without a triangle still count as empty.
  EXPECT_TRUE(m.empty());
  m = OneTriangle();
  EXPECT_FALSE(m.empty());
  EXPECT_EQ(m.vertex_count(), 3u);
  EXPECT_EQ(m.triangle_count(), 1u);
  EXPECT_FALSE(m.has_triangle_properties());
  m.triangle_properties = {{1, 0, 0, 0}};
  EXPECT_TRUE(m.has_triangle_properties());
}

TEST(MeshTest, EmptyMeshHasZeroResults) {
  Mesh m;
  const ValidationResult r = m.Validate();
  EXPECT_EQ(r.degenerate_count, 0u);
  EXPECT_EQ(r.out_of_range_count, 0u);
  // With no vertex to start from, the box collapses to the origin.
  const BBox box = m.ComputeBoundingBox();
  EXPECT_EQ(box.min, (Vec3f{0, 0, 0}));
  EXPECT_EQ(box.max, (Vec3f{0, 0, 0}));
  EXPECT_EQ(m.RemoveDegenerateTriangles(), 0u);
}

TEST(MeshTest, ClassifiesTriangles) {
  struct Case {
    const char* what;
    std::vector<Vec3f> vertices;
    IndexTriangle triangle;
    size_t degenerate;
    size_t out_of_range;
  };
  const std::vector<Vec3f> unit = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // Each triangle falls into at most one class. Indices {0, 0, 5} over three vertices are both
  // repeated and past the end, yet count only as out of range. Distinct indices can still be
  // degenerate through collinear or nearly coincident points, while a NaN coordinate puts a
  // triangle in neither class.
  const Case cases[] = {
      {"good", unit, {0, 1, 2}, 0, 0},
      {"index past the end", unit, {0, 0, 5}, 0, 1},
      {"repeated index", unit, {1, 1, 2}, 1, 0},
      {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {0, 1, 2}, 1, 0},
      {"legs of 1e-7", {{0, 0, 0}, {1e-7f, 0, 0}, {0, 1e-7f, 0}}, {0, 1, 2}, 1, 0},
      {"legs of 0.01", {{0, 0, 0}, {0.01f, 0, 0}, {0, 0.01f, 0}}, {0, 1, 2}, 0, 0},
      {"NaN coordinate",
       {{0, 0, 0}, {std::numeric_limits<float>::quiet_NaN(), 0, 0}, {0, 1, 0}},
       {0, 1, 2}, 0, 0},
  };
  for (const Case& c : cases) {
    Mesh m;
    m.vertices = c.vertices;
    m.triangles = {c.triangle};
    const ValidationResult r = m.Validate();
    EXPECT_EQ(r.degenerate_count, c.degenerate) << c.what;
    EXPECT_EQ(r.out_of_range_count, c.out_of_range) << c.what;
  }
}

TEST(MeshTest, RemoveDegenerateKeepsOrderAndProperties) {
  Mesh m = OneTriangle();
  // A fourth vertex makes index 3 valid, so only index 9 is out of range.
  m.vertices.push_back({1, 1, 0});
  m.triangles = {{0, 1, 2}, {1, 1, 2}, {1, 3, 2}, {0, 1, 9}};
  m.triangle_properties = {{1, 0, 0, 0}, {1, 1, 1, 1}, {1, 2, 2, 2}, {1, 3, 3, 3}};
  // Triangle 1 repeats an index and triangle 3 points past the end. Triangles 0 and 2 remain with
  // properties 0 and 2, and the vertices are left untouched.
  EXPECT_EQ(m.RemoveDegenerateTriangles(), 2u);
  EXPECT_EQ(m.triangles, (std::vector<IndexTriangle>{{0, 1, 2}, {1, 3, 2}}));
  EXPECT_EQ(m.triangle_properties,
            (std::vector<TriangleProperty>{{1, 0, 0, 0}, {1, 2, 2, 2}}));
  EXPECT_EQ(m.vertex_count(), 4u);
}

TEST(MeshTest, RemoveDegenerateWithShortPropertyList) {
  Mesh m = OneTriangle();
  m.vertices.push_back({1, 1, 0});
  m.triangles = {{0, 0, 1}, {0, 1, 2}, {2, 2, 2}, {1, 3, 2}};
  const TriangleProperty p0{1, 0, 0, 0}, p1{1, 1, 1, 1};
  // Two properties for four triangles: triangles 2 and 3 have none. Triangles 1 and 3 survive. The
  // first brings p1 into slot 0; the second has nothing to bring, so slot 1 still holds the p1
  // that was there, giving {p1, p1}.
  m.triangle_properties = {p0, p1};
  EXPECT_EQ(m.RemoveDegenerateTriangles(), 2u);
  EXPECT_EQ(m.triangles, (std::vector<IndexTriangle>{{0, 1, 2}, {1, 3, 2}}));
  EXPECT_EQ(m.triangle_properties, (std::vector<TriangleProperty>{p1, p1}));
}

TEST(MeshTest, AppendShiftsIndicesAndPadsProperties) {
  Mesh m = OneTriangle();
  // With four vertices already present, the appended indices {0, 1, 2} shift by 4 to {4, 5, 6}.
  m.vertices.push_back({5, 5, 5});
  const Mesh other = OneTriangle();
  m.Append(other.View());
  EXPECT_EQ(m.vertex_count(), 7u);
  EXPECT_EQ(m.triangles.back(), (IndexTriangle{4, 5, 6}));
  EXPECT_TRUE(m.triangle_properties.empty());

  Mesh base = Strip(1);
  // The base now has three triangles and no properties. Default entries must fill slots 0 to 2, or
  // the appended properties would attach to the wrong triangles instead of landing at 3 and 4.
  base.triangles.push_back({0, 1, 2});
  Mesh extra = Strip(1);
  extra.triangle_properties = {{7, 1, 2, 3}, {7, 4, 5, 6}};
  base.Append(extra.View());
  ASSERT_EQ(base.triangle_properties.size(), 5u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(base.triangle_properties[i], TriangleProperty{});
  EXPECT_EQ(base.triangle_properties[3], (TriangleProperty{7, 1, 2, 3}));
  EXPECT_EQ(base.triangle_properties[4], (TriangleProperty{7, 4, 5, 6}));
}

TEST(MeshTest, AppendWithoutVerticesChangesNothing) {
  Mesh m = OneTriangle();
  const std::vector<IndexTriangle> loose = {{0, 1, 2}};
  const std::vector<TriangleProperty> props = {{1, 0, 0, 0}};
  // The loose triangle has no vertices of its own to refer to, so neither it nor its property may
  // be taken over.
  m.Append(MeshView{{}, loose, props});
  EXPECT_EQ(m.triangle_count(), 1u);
  EXPECT_TRUE(m.triangle_properties.empty());
}

TEST(MeshTest, AppendWithoutPropertiesLeavesExistingOnes) {
  Mesh m = OneTriangle();
  m.triangle_properties = {{1, 0, 0, 0}};
  const Mesh other = OneTriangle();
  m.Append(other.View());
  EXPECT_EQ(m.triangle_count(), 2u);
  // The list is not padded here: one property for two triangles is an accepted state.
  EXPECT_EQ(m.triangle_properties.size(), 1u);
}

TEST(MeshTest, BoundingBoxIgnoresNaNExceptInFirstVertex) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Mesh m;
  // NaN is skipped per coordinate, not per vertex: the second vertex still supplies the minimum y
  // of -1 and the maximum z of 4.
  m.vertices = {{1, 2, 3}, {nan, -1, 4}, {-2, nan, 0}};
  const BBox box = m.ComputeBoundingBox();
  EXPECT_EQ(box.min, (Vec3f{-2, -1, 0}));
  EXPECT_EQ(box.max, (Vec3f{1, 2, 4}));

  // The box starts from the first vertex, and comparisons with NaN are false, so a NaN there is
  // never replaced. The other axes are unaffected.
  m.vertices = {{nan, 0, 0}, {5, 5, 5}};
  const BBox first_nan = m.ComputeBoundingBox();
  EXPECT_TRUE(std::isnan(first_nan.min.x));
  EXPECT_EQ(first_nan.max.y, 5);
}

// Vertices spread so that the extremes sit in different threads' ranges.
Mesh SpreadVertices(size_t count) {
  Mesh m;
  for (size_t i = 0; i < count; ++i) {
    const float f = static_cast<float>(i);
    // x rises and z falls with i, putting their extremes at opposite ends, while the remainder
    // scatters y over 0 to 10006.
    m.vertices.push_back({f * 0.5f - 1000.0f, static_cast<float>((i * 7919) % 10007), -f});
  }
  return m;
}

TEST(MeshTest, ParallelPathsMatchSerialResults) {
  for (const size_t count : {size_t{100'000}, size_t{100'001}, size_t{250'003}}) {
    const Mesh m = SpreadVertices(count);
    // Minimum and maximum only select existing values and never round, so exact equality holds
    // however the vertices are divided among threads.
    BBox expected{m.vertices[0], m.vertices[0]};
    for (const Vec3f& v : m.vertices) {
      expected.min = {std::min(expected.min.x, v.x), std::min(expected.min.y, v.y),
                      std::min(expected.min.z, v.z)};
      expected.max = {std::max(expected.max.x, v.x), std::max(expected.max.y, v.y),
                      std::max(expected.max.z, v.z)};
    }
    const BBox box = m.ComputeBoundingBox();
    EXPECT_EQ(box.min, expected.min) << count;
    EXPECT_EQ(box.max, expected.max) << count;
  }
  for (const size_t quads : {size_t{50'000}, size_t{60'001}}) {
    Mesh m = Strip(quads);
    // Every fifth triangle degenerate, every seventh out of range.
    size_t degenerate = 0, out_of_range = 0;
    for (size_t i = 0; i < m.triangles.size(); ++i) {
      // Testing 7 first keeps the counts exclusive: triangle 35 is a multiple of both but counts
      // only as out of range, while triangle 5 is degenerate.
      if (i % 7 == 0) {
        // The vertex count is the smallest invalid index, which catches an off-by-one in the range
        // check.
        m.triangles[i].v3 = static_cast<uint32_t>(m.vertices.size());
        ++out_of_range;
      } else if (i % 5 == 0) {
        m.triangles[i].v2 = m.triangles[i].v1;
        ++degenerate;
      }
    }
    const ValidationResult r = m.Validate();
    EXPECT_EQ(r.degenerate_count, degenerate) << quads;
    EXPECT_EQ(r.out_of_range_count, out_of_range) << quads;
  }
}

TEST(MeshTest, MoveKeepsElementStorage) {
  Mesh m = Strip(10);
  // The view is taken before the move. Moving a vector hands over its buffer, so the view stays
  // valid and must match the new owner's pointers.
  const MeshView view = m.View();
  Mesh moved = std::move(m);
  EXPECT_EQ(view.vertices.data(), moved.vertices.data());
  EXPECT_EQ(view.triangles.data(), moved.triangles.data());
}

}  // namespace
}  // namespace ovelund_3mf
