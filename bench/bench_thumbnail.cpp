// Thumbnail benchmark: rendering a large document against writing it, in the same run.
//
// Usage: bench_thumbnail [--reps N] [--size PIXELS] [TRIANGLES...]
//        (default: 5 repetitions, 256 x 256, 2000000 triangles)
//
// For every size and two documents (the grid surface of the write benchmark
// and a torus in two colours, per triangle) it reports, as medians of N runs:
// the wall time of WriteToBuffer with default options, of RenderThumbnail in
// each view, the ratio render / write, whose goal is at most 0.15, and the
// peak memory the render added on top of what the process held before it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "anchor_meshes.hpp"
#include "grid_mesh.hpp"
#include "ovelund_3mf/ovelund_3mf.hpp"
#include "process_memory.hpp"
#include "timing.hpp"

namespace {

using namespace ovelund_3mf;
using ovelund_3mf::bench::MedianSeconds;

constexpr double kRatioGoal = 0.15;

Document GridDocument(size_t triangles) {
  DocumentBuilder b;
  b.AddBuildItem(b.AddMeshObject("Grid", ovelund_3mf::testing::GridSurface(triangles)));
  return b.Build();
}

// A torus of about `triangles` triangles, in eight bands of red and blue
// around it, coloured per triangle.
Document TorusDocument(size_t triangles) {
  const auto across = static_cast<uint32_t>(std::sqrt(triangles / 8.0));
  const auto around = static_cast<uint32_t>(triangles / (2 * across));
  std::vector<Color> colors;
  for (uint32_t i = 0; i < around; ++i) {
    const Color color = i * 8 / around % 2 ? Color{220, 40, 40, 255} : Color{40, 90, 220, 255};
    colors.insert(colors.end(), 2 * static_cast<size_t>(across), color);
  }
  DocumentBuilder b;
  const uint32_t id = b.AddMeshObject("Torus", ovelund_3mf::testing::TorusMesh(around, across, 30, 10));
  b.SetFaceColors(id, colors);
  b.AddBuildItem(id);
  return b.Build();
}

double PeakExtraMiB(const std::function<void()>& run) {
  const long before = ovelund_3mf::testing::StatusKiB("VmRSS:");
  if (!ovelund_3mf::testing::ResetPeak() || before < 0) return -1;
  run();
  return (ovelund_3mf::testing::StatusKiB("VmHWM:") - before) / 1024.0;
}

void Bench(const char* name, const Document& doc, int reps, uint32_t side) {
  size_t triangles = 0;
  for (const Object& o : doc.objects) triangles += o.mesh.triangles.size();
  (void)WriteToBuffer(doc);  // warm-up: threads started, memory mapped
  const double write = MedianSeconds(reps, [&] { (void)WriteToBuffer(doc); });
  std::printf("%s, %zu triangles: write %.1f ms\n", name, triangles, write * 1e3);
  const struct {
    const char* name;
    ThumbnailView view;
  } views[] = {{"three-quarter", ThumbnailView::ThreeQuarter}, {"top", ThumbnailView::Top},
               {"front", ThumbnailView::Front}};
  for (const auto& view : views) {
    const ThumbnailOptions options{side, side, view.view};
    size_t bytes = 0;
    const double memory = PeakExtraMiB([&] { bytes = RenderThumbnail(doc, options).size(); });
    const double render = MedianSeconds(reps, [&] { (void)RenderThumbnail(doc, options); });
    const double ratio = render / write;
    std::printf("  %-14s %ux%u: render %6.1f ms, render/write %.3f (goal <= %.2f: %s), "
                "peak +%.1f MiB, PNG %zu bytes\n",
                view.name, side, side, render * 1e3, ratio, kRatioGoal, ratio <= kRatioGoal ? "met" : "MISSED",
                memory, bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  uint32_t side = 256;
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      side = static_cast<uint32_t>(std::atoi(argv[++i]));
    } else {
      sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    }
  }
  if (reps < 1 || side < 1) {
    std::fprintf(stderr, "usage: bench_thumbnail [--reps N] [--size PIXELS] [TRIANGLES...]\n");
    return 2;
  }
  if (sizes.empty()) sizes = {2000000};
  for (const size_t triangles : sizes) {
    Bench("grid", GridDocument(triangles), reps, side);
    Bench("torus, two colours", TorusDocument(triangles), reps, side);
  }
  return 0;
}
