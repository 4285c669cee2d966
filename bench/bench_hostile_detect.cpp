// Detection over hostile packages: how long it takes and how much memory it
// adds, for files that claim far more than they hold.
//
// Usage: bench_hostile_detect [--reps N] [--scale F] [CASE...]
//
// Cases (default: all): bomb, unclosed, records1, records40, million-records,
// million-parts, overlap. --scale multiplies the inflated sizes and counts
// (default 1: a bomb of 1 GiB, 3 GiB behind the repeated records, a million
// records). Reports per case the file size, the median detection time and the
// peak memory one detection added on top of what the process held before it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "hostile_zip.hpp"
#include "ovelund_3mf/watermark.hpp"
#include "process_memory.hpp"

namespace {

using ovelund_3mf::testing::ResetPeak;
using ovelund_3mf::testing::StatusKiB;

struct Case {
  std::string name;
  std::function<std::vector<uint8_t>(double scale)> build;
};

constexpr uint64_t kGiB = uint64_t{1} << 30;

std::vector<Case> Cases() {
  using namespace hostile_zip;
  return {
      {"bomb", [](double s) { return TriangleBomb(static_cast<uint64_t>(s * kGiB)); }},
      {"unclosed", [](double s) { return UnclosedTag(static_cast<uint64_t>(s * kGiB)); }},
      {"records1", [](double s) { return RepeatedRecords(static_cast<uint64_t>(s * 3 * kGiB), 1); }},
      {"records40", [](double s) { return RepeatedRecords(static_cast<uint64_t>(s * 3 * kGiB), 40); }},
      {"million-records",
       [](double s) { return ManyRecordsOneEntry(static_cast<uint64_t>(s * 1'000'000)); }},
      {"million-parts", [](double s) { return ManyTinyParts(static_cast<uint64_t>(s * 1'000'000)); }},
      {"overlap", [](double s) { return OverlappingEntries(static_cast<uint64_t>(s * kGiB / 8), 64); }},
  };
}

void Run(const Case& c, double scale, int reps) {
  const std::vector<uint8_t> data = c.build(scale);
  const std::vector<uint8_t> key = {'k'};
  std::vector<double> times;
  long peak_kib = -1;
  for (int i = 0; i < reps; ++i) {
    const bool measured = ResetPeak();
    const long before = StatusKiB("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const ovelund_3mf::WatermarkResult result = ovelund_3mf::DetectWatermark(data, key);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (measured) peak_kib = std::max(peak_kib, StatusKiB("VmHWM:") - before);
    if (result.has_l1_payload) std::printf("  (unexpected payload)\n");
  }
  std::sort(times.begin(), times.end());
  std::printf("%-16s file %9.2f MB   detect median %8.3f s (%d runs)   peak extra ", c.name.c_str(),
              static_cast<double>(data.size()) / 1e6, times[times.size() / 2], reps);
  if (peak_kib >= 0) {
    std::printf("%7.1f MiB\n", static_cast<double>(peak_kib) / 1024.0);
  } else {
    std::printf("n/a\n");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 3;
  double scale = 1.0;
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--scale" && i + 1 < argc) {
      scale = std::atof(argv[++i]);
    } else {
      wanted.push_back(arg);
    }
  }
  for (const Case& c : Cases()) {
    if (wanted.empty() || std::find(wanted.begin(), wanted.end(), c.name) != wanted.end()) {
      Run(c, scale, reps);
    }
  }
  return 0;
}
