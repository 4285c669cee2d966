// Capacity benchmark: how many payload bytes each watermark anchor fits into a few kinds of mesh.
//
// Usage: bench_anchor_capacity
//
// For a grid surface (2 M triangles), tori (closed curved surfaces), CAD-like
// parts (cylinders with fan-triangulated caps) and scan-like spheres (noisy
// subdivided icosahedra), reports the share of triangles that carry a bit
// under the geometry anchor (every triangle does under the index anchor), the
// longest payload each anchor embeds whole at repetition 3 (the geometry
// anchor in a row as before, and now spread when that is longer), the
// target carriers / 24 - 11, and the longest payload at repetition 1.
#include <cstdio>
#include <vector>

#include "anchor_meshes.hpp"
#include "format/geometry_anchor.hpp"
#include "watermark/frame.hpp"
#include "watermark/spread_frame.hpp"

namespace {

using namespace ovelund_3mf;
using namespace ovelund_3mf::detail;

const std::vector<uint8_t> kKey = {'b', 'e', 'n', 'c', 'h'};

std::vector<uint8_t> GeometryVotes(const Mesh& mesh) {
  std::vector<uint8_t> votes;
  votes.reserve(mesh.triangles.size());
  for (const IndexTriangle& t : mesh.triangles) votes.push_back(CarriesBit(ShapeAt(mesh.vertices, t)) ? 1 : 0);
  return votes;
}

// The longest payload embedded whole in a row at exactly `rep`.
size_t WholeInRow(const std::vector<uint8_t>& votes, int rep) {
  size_t low = 0, high = watermark_impl::kMaxFramePayload;
  while (low < high) {
    const size_t mid = (low + high + 1) / 2;
    const auto plan = watermark_impl::PlanFrameOnCarriers(votes, mid, rep);
    if (watermark_impl::HoldsWholeAt(plan, mid, rep)) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

// The longest payload a spread frame holds.
size_t WholeSpread(const std::vector<uint8_t>& votes) {
  const auto plan = watermark_impl::PlanSpreadFrame(votes, watermark_impl::SpreadLayout(kKey, votes.size()),
                                                    watermark_impl::kMaxFramePayload);
  return plan ? plan->length : 0;
}

void Report(const char* name, const Mesh& mesh) {
  const std::vector<uint8_t> geometry = GeometryVotes(mesh);
  const std::vector<uint8_t> index(mesh.triangles.size(), 1);
  size_t carried = 0;
  for (uint8_t v : geometry) carried += v;
  const long target = static_cast<long>(carried / 24) - 11;
  const size_t row3 = WholeInRow(geometry, 3);
  std::printf("%-30s %10zu %8.1f%% %10zu %10zu %10zu %10ld %10zu %10zu\n", name, mesh.triangles.size(),
              100.0 * static_cast<double>(carried) / static_cast<double>(mesh.triangles.size()),
              WholeInRow(index, 3), row3, std::max(row3, WholeSpread(geometry)), target, WholeInRow(index, 1),
              WholeInRow(geometry, 1));
}

}  // namespace

int main() {
  std::printf("%-30s %10s %9s %10s %10s %10s %10s %10s %10s\n", "mesh", "triangles", "carriers", "index r3",
              "geom row3", "geom r3", "target", "index r1", "geom r1");
  Report("grid", testing::GridSurface(2'000'000));
  Report("torus 256 x 128", testing::TorusMesh(256, 128));
  Report("torus 32 x 16", testing::TorusMesh(32, 16));
  Report("cylinders 40 x 64 segments", testing::CylindersMesh(40, 64));
  Report("cylinders 40 x 6 segments", testing::CylindersMesh(40, 6));
  Report("scan sphere 5,120, noise 2%", testing::ScanSphere(4, 0.02));
  Report("scan sphere 5,120, noise 4%", testing::ScanSphere(4, 0.04));
  Report("scan sphere 20,480, noise 4%", testing::ScanSphere(5, 0.04));
  Report("scan sphere 327,680, noise 0.5%", testing::ScanSphere(7, 0.005));
  Report("scan sphere 1,310,720, noise 1%", testing::ScanSphere(8, 0.01));
  return 0;
}
