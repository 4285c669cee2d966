// Capacity benchmark: how many payload bytes each watermark anchor fits into a few kinds of mesh.
//
// Usage: bench_anchor_capacity
//
// For a grid surface (2 M triangles), a torus (a closed curved surface) and a
// CAD-like part (cylinders with fan-triangulated caps), reports the share of
// triangles that carry a bit under the geometry anchor (every triangle does
// under the index anchor), and the longest payload each anchor embeds whole
// at repetition 3 and at repetition 1.
#include <cstdio>
#include <vector>

#include "anchor_meshes.hpp"
#include "format/geometry_anchor.hpp"
#include "watermark/frame.hpp"

namespace {

using namespace ovelund_3mf;
using namespace ovelund_3mf::detail;

std::vector<uint8_t> GeometryCarriers(const Mesh& mesh) {
  std::vector<uint8_t> carriers;
  carriers.reserve(mesh.triangles.size());
  for (const IndexTriangle& t : mesh.triangles) {
    carriers.push_back(CarriesBit(ShapeAt(mesh.vertices, t)) ? 1 : 0);
  }
  return carriers;
}

// The longest payload embedded whole at exactly `rep`.
size_t WholePayload(const std::vector<uint8_t>& carriers, int rep) {
  size_t low = 0, high = watermark_impl::kMaxFramePayload;
  while (low < high) {
    const size_t mid = (low + high + 1) / 2;
    const auto plan = watermark_impl::PlanFrameOnCarriers(carriers, mid, rep);
    if (plan && !plan->truncated && plan->repetition == rep) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

void Report(const char* name, const Mesh& mesh) {
  const std::vector<uint8_t> geometry = GeometryCarriers(mesh);
  const std::vector<uint8_t> index(mesh.triangles.size(), 1);
  size_t carried = 0;
  for (uint8_t c : geometry) carried += c;
  std::printf("%-28s %10zu %8.1f%% %10zu %10zu %10zu %10zu\n", name, mesh.triangles.size(),
              100.0 * carried / mesh.triangles.size(), WholePayload(index, 3), WholePayload(geometry, 3),
              WholePayload(index, 1), WholePayload(geometry, 1));
}

}  // namespace

int main() {
  std::printf("%-28s %10s %9s %10s %10s %10s %10s\n", "mesh", "triangles", "carriers", "index r3",
              "geom r3", "index r1", "geom r1");
  Report("grid", testing::GridSurface(2'000'000));
  Report("torus 256 x 128", testing::TorusMesh(256, 128));
  Report("torus 32 x 16", testing::TorusMesh(32, 16));
  Report("cylinders 40 x 64 segments", testing::CylindersMesh(40, 64));
  Report("cylinders 40 x 6 segments", testing::CylindersMesh(40, 6));
  return 0;
}
