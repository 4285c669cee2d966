// Detection benchmark: a watermarked grid surface written with WriteToBuffer,
// then read back with DetectWatermark, for both anchors and two layouts.
//
// Usage: bench_detect [--reps N] [TRIANGLES]   (default 4000000 triangles, 5 runs)
//
// For each anchor (index, geometry) and layout (one root part; 16 grids of a
// 16th of the triangles each, written one part per object) it reports the median wall
// time of the write and of the detection, their ratio (goal: detection at
// most 0.5 of the write), the package size and the peak memory that one
// detection added on top of what the process held before it.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "grid_mesh.hpp"
#include "ovelund_3mf/ovelund_3mf.hpp"
#include "process_memory.hpp"
#include "timing.hpp"

namespace {

using namespace ovelund_3mf;

using ovelund_3mf::testing::GridSurface;

using ovelund_3mf::testing::ResetPeak;
using ovelund_3mf::testing::StatusKiB;

using ovelund_3mf::bench::MedianSeconds;

// The grid as one object, or 16 grids of a 16th of its triangles each,
// written one part per object.
Document GridDocument(size_t triangles, bool split) {
  DocumentBuilder builder;
  const size_t pieces = split ? 16 : 1;
  for (size_t p = 0; p < pieces; ++p) {
    builder.AddBuildItem(builder.AddMeshObject("Grid " + std::to_string(p), GridSurface(triangles / pieces)));
  }
  if (split) builder.EnableProduction();
  return builder.Build();
}

bool Run(size_t triangles, WatermarkAnchor anchor, bool split, int reps) {
  const Document doc = GridDocument(triangles, split);
  WriteOptions options;
  options.watermark.key = {'b', 'e', 'n', 'c', 'h', ' ', 'k', 'e', 'y'};
  const std::string text = "bench_detect payload, repetition 3";
  options.watermark.payload.assign(text.begin(), text.end());
  options.watermark.anchor = anchor;

  std::vector<uint8_t> package;
  const double write_s = MedianSeconds(reps, [&] { package = WriteToBuffer(doc, options); });
  WatermarkResult result;
  const double detect_s =
      MedianSeconds(reps, [&] { result = DetectWatermark(package, options.watermark.key); });
  if (!result.has_l1_payload || result.payload != options.watermark.payload ||
      result.anchor != anchor) {
    std::fprintf(stderr, "detection did not recover the payload under its anchor\n");
    return false;
  }
  long detect_peak_kib = -1;
  malloc_trim(0);  // memory the write freed would otherwise hide what detection takes
  if (ResetPeak()) {
    const long before = StatusKiB("VmRSS:");
    result = DetectWatermark(package, options.watermark.key);
    detect_peak_kib = StatusKiB("VmHWM:") - before;
  }
  std::printf("%-9s %-10s %10.1f %9.3f %9.3f %7.2f %11.1f\n",
              anchor == WatermarkAnchor::Index ? "index" : "geometry", split ? "16 parts" : "one part",
              package.size() / 1e6, write_s, detect_s, detect_s / write_s, detect_peak_kib / 1024.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  size_t triangles = 4'000'000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else {
      triangles = std::strtoull(argv[i], nullptr, 10);
    }
  }

  std::printf("%-9s %-10s %10s %9s %9s %7s %11s\n", "anchor", "layout", "package MB", "write s",
              "detect s", "ratio", "detect MiB");
  for (const WatermarkAnchor anchor : {WatermarkAnchor::Index, WatermarkAnchor::Geometry}) {
    for (const bool split : {false, true}) {
      if (!Run(triangles, anchor, split, reps)) return 1;
    }
  }
  return 0;
}
