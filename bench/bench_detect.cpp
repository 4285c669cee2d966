// Detection benchmark: a watermarked grid surface written with WriteToBuffer,
// then read back with DetectWatermark.
//
// Usage: bench_detect [--reps N] [TRIANGLES]   (default 4000000 triangles, 5 runs)
//
// Reports the median wall time of the write and of the detection, triangles
// per second of the detection, the package size and the peak memory that one
// detection added on top of what the process held before it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

namespace {

using namespace ovelund_3mf;

using ovelund_3mf::testing::GridSurface;

using ovelund_3mf::testing::ResetPeak;
using ovelund_3mf::testing::StatusKiB;

double MedianSeconds(int reps, const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < reps; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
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

  DocumentBuilder builder;
  builder.AddBuildItem(builder.AddMeshObject("Grid", GridSurface(triangles)));
  const Document doc = builder.Build();
  const size_t written_triangles = doc.objects[0].mesh.triangles.size();

  WriteOptions options;
  options.watermark.key = {'b', 'e', 'n', 'c', 'h', ' ', 'k', 'e', 'y'};
  const std::string text = "bench_detect payload: 4M triangles, repetition 3";
  options.watermark.payload.assign(text.begin(), text.end());

  std::vector<uint8_t> package;
  const double write_s = MedianSeconds(reps, [&] { package = WriteToBuffer(doc, options); });

  WatermarkResult result;
  const double detect_s =
      MedianSeconds(reps, [&] { result = DetectWatermark(package, options.watermark.key); });
  if (!result.has_l1_payload || result.payload != options.watermark.payload) {
    std::fprintf(stderr, "detection did not recover the payload\n");
    return 1;
  }

  long detect_peak_kib = -1;
  if (ResetPeak()) {
    const long before = StatusKiB("VmRSS:");
    result = DetectWatermark(package, options.watermark.key);
    detect_peak_kib = StatusKiB("VmHWM:") - before;
  }

  std::printf("triangles            %zu\n", written_triangles);
  std::printf("package bytes        %zu\n", package.size());
  std::printf("write   median (s)   %.3f  (%d runs)\n", write_s, reps);
  std::printf("detect  median (s)   %.3f  (%d runs, %.1f M triangles/s)\n", detect_s, reps,
              written_triangles / detect_s / 1e6);
  if (detect_peak_kib >= 0) std::printf("detect  peak extra   %.1f MiB\n", detect_peak_kib / 1024.0);
  return 0;
}
