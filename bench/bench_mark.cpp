// Marking and detection benchmark: marking a package of a mesh, and detecting its payload, against writing that mesh, in one run.
//
// Usage: bench_mark [--reps N] [--mark-only] [--anchor index|geometry] [--scan]
//                   [--payload-bytes N] [TRIANGLES...]
//        (default size 2000000, both anchors, an 8-byte payload)
//
// --mark-only times the marking alone, for profiling it. --scan takes a
// scan-like sphere (a noisy subdivided icosahedron, of the most triangles up
// to TRIANGLES) instead of the grid surface: its carriers do not lie in
// a row, so the geometry anchor spreads its frame.
//
// For every size and both anchors it reports, as medians of N runs (timed
// alternately, so that load on the machine falls on all alike): the time
// WriteToBuffer takes to write the mesh with the watermark, the time
// WatermarkPackage takes to mark the same mesh's package written without
// one, the time DetectWatermark takes on the marked package and on the
// unmarked one (which it reads to the end), and their ratios to the write,
// whose goal is at most 1; beside write and mark, the CPU seconds of all
// threads (bench_mark_text splits a marking's into stages).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "anchor_meshes.hpp"
#include "grid_mesh.hpp"
#include "ovelund_3mf/ovelund_3mf.hpp"
#include "timing.hpp"

namespace {

using namespace ovelund_3mf;
using bench::Clock;
using bench::Median;
using bench::ProcessCpuSeconds;
using bench::SecondsSince;

Mesh BenchMesh(size_t triangles, bool scan) {
  if (!scan) return testing::GridSurface(triangles);
  uint32_t levels = 0;
  while (20 * (size_t{4} << (2 * levels)) <= triangles) ++levels;
  return testing::ScanSphere(levels, 0.005);
}

void Run(size_t triangles, int reps, WatermarkAnchor anchor, bool mark_only, bool scan, size_t payload_bytes) {
  DocumentBuilder b;
  b.AddBuildItem(b.AddMeshObject("Mesh", BenchMesh(triangles, scan)));
  const Document doc = b.Build();
  WriteOptions options;
  for (size_t i = 0; i < payload_bytes; ++i) options.watermark.payload.push_back(static_cast<uint8_t>("buyer 42"[i % 8]));
  options.watermark.key = {'k', 'e', 'y'};
  options.watermark.anchor = anchor;
  const std::vector<uint8_t> plain = WriteToBuffer(doc);

  std::vector<double> write_times, write_cpu, mark_times, mark_cpu, detect_times, plain_detect_times;
  size_t written = 0, marked = 0;
  WatermarkFit fit;
  bool found = false;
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
    const std::vector<uint8_t> package = WatermarkPackage(plain, options.watermark, &fit);
    marked = package.size();
    mark_times.push_back(SecondsSince(start));
    mark_cpu.push_back(ProcessCpuSeconds() - cpu_start);
    if (mark_only) continue;
    start = Clock::now();
    const WatermarkResult read = DetectWatermark(package, options.watermark.key);
    found = read.payload.size() == fit.payload_bytes &&
            std::equal(read.payload.begin(), read.payload.end(), options.watermark.payload.begin());
    detect_times.push_back(SecondsSince(start));
    start = Clock::now();
    found &= !DetectWatermark(plain, options.watermark.key).has_l1_payload;
    plain_detect_times.push_back(SecondsSince(start));
  }
  const double mark = Median(mark_times);
  if (mark_only) {
    std::printf("%zu triangles, %s anchor: mark %.3f s (%zu B), %.3f CPU-s\n", doc.objects[0].mesh.triangles.size(),
                anchor == WatermarkAnchor::Index ? "index" : "geometry", mark, marked, Median(mark_cpu));
    return;
  }
  const double write = Median(write_times), detect = Median(detect_times), plain_detect = Median(plain_detect_times);
  std::printf("%zu triangles (%s), %s anchor%s: write %.3f s (%zu B, %.3f CPU-s), mark %.3f s (%zu B, %.3f CPU-s), "
              "detect %.3f s, detect unmarked %.3f s; mark/write %.2f, detect/write %.2f, unmarked/write %.2f%s\n",
              doc.objects[0].mesh.triangles.size(), scan ? "scan" : "grid",
              anchor == WatermarkAnchor::Index ? "index" : "geometry", fit.spread ? " (spread)" : "", write, written,
              Median(write_cpu), mark, marked, Median(mark_cpu), detect, plain_detect, mark / write, detect / write,
              plain_detect / write, found ? "" : "  PAYLOAD NOT READ BACK");
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  bool mark_only = false, scan = false;
  size_t payload_bytes = 8;
  std::vector<WatermarkAnchor> anchors = {WatermarkAnchor::Index, WatermarkAnchor::Geometry};
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--mark-only") {
      mark_only = true;
    } else if (arg == "--scan") {
      scan = true;
    } else if (arg == "--payload-bytes" && i + 1 < argc) {
      payload_bytes = std::max<size_t>(1, std::strtoull(argv[++i], nullptr, 10));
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
      Run(triangles, reps, anchor, mark_only, scan, payload_bytes);
    }
  }
  return 0;
}
