// Mesh operations: append, validation, degenerate removal, bounding box.
#include "ovelund_3mf/mesh.hpp"

#include <omp.h>

#include <span>

#include "core/even_split.hpp"
#include "core/parallel.hpp"

namespace ovelund_3mf {

namespace {

using detail::EvenSplit;
using detail::IndexRange;

// Appends one mesh to another, counts or drops unusable triangles, and computes a bounding box.
// Validation and removal share one judgement, Classify, so the triangles the first counts are
// those the second drops. Validate and ComputeBoundingBox run serially on small input or when
// ParallelAllowed refuses; otherwise each thread works on its own slice with a private result and
// merges it in a critical section.
enum class TriangleClass { Good, Degenerate, OutOfRange };

// Index bounds are tested before a vertex is read, so an out-of-range triangle never indexes the
// span. Repeated indices need no arithmetic.
TriangleClass Classify(const IndexTriangle& t, std::span<const Vec3f> vertices) {
  const size_t n = vertices.size();
  if (t.v1 >= n || t.v2 >= n || t.v3 >= n) return TriangleClass::OutOfRange;
  if (t.v1 == t.v2 || t.v2 == t.v3 || t.v1 == t.v3) return TriangleClass::Degenerate;
  const Vec3f& p = vertices[t.v1];
  const Vec3f& q = vertices[t.v2];
  const Vec3f& r = vertices[t.v3];
  const float ux = q.x - p.x, uy = q.y - p.y, uz = q.z - p.z;
  const float vx = r.x - p.x, vy = r.y - p.y, vz = r.z - p.z;
  const float wx = uy * vz - uz * vy;
  const float wy = uz * vx - ux * vz;
  const float wz = ux * vy - uy * vx;
  // Squared length of the edge cross product, which is four times the squared area. Perpendicular
  // edges of 1 and 2 give 4 for an area of 1, and that 4 is what meets the threshold.
  const float squared = wx * wx + wy * wy + wz * wz;
  return squared <= kDegenerateAreaEpsilon ? TriangleClass::Degenerate : TriangleClass::Good;
}

// Adds to `counts` without resetting it and writes nothing else, so threads may share the input as
// long as each passes its own counts.
void CountRange(std::span<const IndexTriangle> triangles, std::span<const Vec3f> vertices,
                IndexRange range, ValidationResult& counts) {
  for (size_t i = range.begin; i < range.end; ++i) {
    switch (Classify(triangles[i], vertices)) {
      case TriangleClass::OutOfRange: ++counts.out_of_range_count; break;
      case TriangleClass::Degenerate: ++counts.degenerate_count; break;
      case TriangleClass::Good: break;
    }
  }
}

// Strict comparisons only, so a NaN never enters the box.
void TakeLower(Vec3f& low, const Vec3f& v) {
  if (v.x < low.x) low.x = v.x;
  if (v.y < low.y) low.y = v.y;
  if (v.z < low.z) low.z = v.z;
}

void TakeHigher(Vec3f& high, const Vec3f& v) {
  if (v.x > high.x) high.x = v.x;
  if (v.y > high.y) high.y = v.y;
  if (v.z > high.z) high.z = v.z;
}

void Widen(BBox& box, const Vec3f& v) {
  TakeLower(box.min, v);
  TakeHigher(box.max, v);
}

}  // namespace

// Incoming indices are shifted by the old vertex count: with 4 vertices already here, (0, 1, 2)
// becomes (4, 5, 6). Input without vertices adds nothing, even if it lists triangles.
void Mesh::Append(const MeshView& other) {
  if (other.vertices.empty()) return;
  const uint32_t n = static_cast<uint32_t>(vertices.size());
  const size_t t0 = triangles.size();
  vertices.insert(vertices.end(), other.vertices.begin(), other.vertices.end());
  triangles.reserve(t0 + other.triangles.size());
  for (const IndexTriangle& t : other.triangles) {
    triangles.push_back({t.v1 + n, t.v2 + n, t.v3 + n});
  }
  if (other.triangle_properties.empty()) return;
  // Properties match triangles by position, so earlier triangles without any get defaults first.
  // With 3 such triangles, the first new property then lands at index 3, beside its triangle.
  if (triangle_properties.size() < t0) triangle_properties.resize(t0, TriangleProperty{});
  triangle_properties.insert(triangle_properties.end(), other.triangle_properties.begin(),
                             other.triangle_properties.end());
}

ValidationResult Mesh::Validate() const {
  ValidationResult total;
  const size_t count = triangles.size();
  // The size test comes first because a true ParallelAllowed counts as starting a parallel region;
  // small meshes must not trigger that.
  if (count * sizeof(IndexTriangle) <= kParallelMinBytes || !detail::ParallelAllowed()) {
    CountRange(triangles, vertices, {0, count}, total);
    return total;
  }
  size_t degenerate = 0;
  size_t out_of_range = 0;
#pragma omp parallel
  {
    ValidationResult mine;
    const IndexRange range = EvenSplit(count, static_cast<size_t>(omp_get_num_threads()),
                                       static_cast<size_t>(omp_get_thread_num()));
    CountRange(triangles, vertices, range, mine);
#pragma omp critical
    {
      degenerate += mine.degenerate_count;
      out_of_range += mine.out_of_range_count;
    }
  }
  total.degenerate_count = degenerate;
  total.out_of_range_count = out_of_range;
  return total;
}

// Compacts in place and keeps the order of the survivors; out-of-range triangles go too, and
// vertices stay. `kept` never passes `j`, so no unread triangle is overwritten. For good,
// degenerate, good, the third moves to slot 1 and the result is 1.
size_t Mesh::RemoveDegenerateTriangles() {
  const size_t count = triangles.size();
  if (count == 0) return 0;
  const bool has_properties = !triangle_properties.empty();
  size_t kept = 0;
  for (size_t j = 0; j < count; ++j) {
    if (Classify(triangles[j], vertices) != TriangleClass::Good) continue;
    if (kept != j) {
      triangles[kept] = triangles[j];
      if (has_properties && j < triangle_properties.size()) {
        triangle_properties[kept] = triangle_properties[j];
      }
    }
    ++kept;
  }
  triangles.resize(kept);
  if (has_properties && triangle_properties.size() > kept) triangle_properties.resize(kept);
  return count - kept;
}

BBox Mesh::ComputeBoundingBox() const {
  if (vertices.empty()) return BBox{};
  // Starting from a real vertex avoids sentinel limits. Every thread starts from it as well, so
  // one with an empty range merges harmlessly.
  const BBox seed{vertices[0], vertices[0]};
  const size_t rest = vertices.size() - 1;
  if (vertices.size() * sizeof(Vec3f) <= kParallelMinBytes || !detail::ParallelAllowed()) {
    BBox box = seed;
    for (size_t i = 1; i < vertices.size(); ++i) Widen(box, vertices[i]);
    return box;
  }
  BBox result = seed;
#pragma omp parallel
  {
    BBox mine = seed;
    const IndexRange range = EvenSplit(rest, static_cast<size_t>(omp_get_num_threads()),
                                       static_cast<size_t>(omp_get_thread_num()));
    // Ranges cover the vertices after the seed, hence the shift by one: of 5 vertices, `rest` is 4
    // and range indices 0 to 3 mean vertices 1 to 4.
    for (size_t i = range.begin; i < range.end; ++i) Widen(mine, vertices[1 + i]);
#pragma omp critical
    {
      TakeLower(result.min, mine.min);
      TakeHigher(result.max, mine.max);
    }
  }
  return result;
}

}  // namespace ovelund_3mf
