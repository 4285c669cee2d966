// Marking benchmark: marking a package of a grid surface against writing that grid, in one run.
//
// Usage: bench_mark [--reps N] [--mark-only] [--anchor index|geometry] [TRIANGLES...]
//        (default size 2000000, both anchors)
//
// --mark-only times the marking alone, for profiling it.
//
// For every size and both anchors it reports, as medians of N runs (the two
// timed alternately, so that load on the machine falls on both alike): the
// time WriteToBuffer takes to write the grid with the watermark, the time
// WatermarkPackage takes to mark the same grid's package written without
// one, and their ratio, whose goal is at most 1; beside each time, the CPU
// seconds of all threads (bench_mark_text splits a marking's into stages).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "grid_mesh.hpp"
#include "ovelund_3mf/ovelund_3mf.hpp"
#include "timing.hpp"

namespace {

using namespace ovelund_3mf;
using bench::Clock;
using bench::Median;
using bench::ProcessCpuSeconds;
using bench::SecondsSince;

void Run(size_t triangles, int reps, WatermarkAnchor anchor, bool mark_only) {
  DocumentBuilder b;
  b.AddBuildItem(b.AddMeshObject("Grid", testing::GridSurface(triangles)));
  const Document doc = b.Build();
  WriteOptions options;
  options.watermark.payload = {'b', 'u', 'y', 'e', 'r', ' ', '4', '2'};
  options.watermark.key = {'k', 'e', 'y'};
  options.watermark.anchor = anchor;
  const std::vector<uint8_t> plain = WriteToBuffer(doc);

  std::vector<double> write_times, write_cpu, mark_times, mark_cpu;
  size_t written = 0, marked = 0;
  for (int r = 0; r < reps; ++r) {
    auto start = Clock::now();
    if (!mark_only) {
      const double cpu_start = ProcessCpuSeconds();
      written = WriteToBuffer(doc, options).size();
      write_times.push_back(SecondsSince(start));
      write_cpu.push_back(ProcessCpuSeconds() - cpu_start);
    }
    start = Clock::now();
    const double cpu_start = ProcessCpuSeconds();
    marked = WatermarkPackage(plain, options.watermark).size();
    mark_times.push_back(SecondsSince(start));
    mark_cpu.push_back(ProcessCpuSeconds() - cpu_start);
  }
  const double mark = Median(mark_times);
  if (mark_only) {
    std::printf("%zu triangles, %s anchor: mark %.3f s (%zu B), %.3f CPU-s\n", doc.objects[0].mesh.triangles.size(),
                anchor == WatermarkAnchor::Index ? "index" : "geometry", mark, marked, Median(mark_cpu));
    return;
  }
  const double write = Median(write_times);
  std::printf("%zu triangles, %s anchor: write %.3f s (%zu B, %.3f CPU-s), mark %.3f s (%zu B, %.3f CPU-s), "
              "mark/write %.2f\n",
              doc.objects[0].mesh.triangles.size(), anchor == WatermarkAnchor::Index ? "index" : "geometry",
              write, written, Median(write_cpu), mark, marked, Median(mark_cpu), mark / write);
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  bool mark_only = false;
  std::vector<WatermarkAnchor> anchors = {WatermarkAnchor::Index, WatermarkAnchor::Geometry};
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--mark-only") {
      mark_only = true;
    } else if (arg == "--anchor" && i + 1 < argc) {
      const std::string anchor = argv[++i];
      anchors = {anchor == "geometry" ? WatermarkAnchor::Geometry : WatermarkAnchor::Index};
    } else {
      sizes.push_back(std::strtoull(arg.c_str(), nullptr, 10));
    }
  }
  if (sizes.empty()) sizes = {2'000'000};
  for (const size_t triangles : sizes) {
    for (const WatermarkAnchor anchor : anchors) {
      Run(triangles, reps, anchor, mark_only);
    }
  }
  return 0;
}
