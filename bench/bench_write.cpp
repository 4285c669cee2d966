// Write benchmark: a deterministic grid surface written to memory and to a file.
//
// Usage: bench_write [--reps N] [TRIANGLES...]   (default sizes 100000 1000000 4000000)
//
// For every size it reports the median wall time of WriteToBuffer and of
// WriteToFile with default options, triangles per second, model XML megabytes
// per second, the package size, and the peak memory each call added on top of
// what the process held before it (the mesh itself is not counted).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ovelund_3mf/ovelund_3mf.hpp"

namespace {

using namespace ovelund_3mf;
namespace fs = std::filesystem;

// A cols x rows grid of quads with a deterministic wavy height: 2 * cols * rows
// triangles (at least `triangles`) and about half as many vertices.
Mesh GridSurface(size_t triangles) {
  const uint32_t cols = std::max<uint32_t>(1, static_cast<uint32_t>(std::sqrt(triangles / 2.0)));
  const uint32_t rows = static_cast<uint32_t>((triangles + 2 * cols - 1) / (2 * cols));
  Mesh m;
  m.vertices.reserve(static_cast<size_t>(cols + 1) * (rows + 1));
  m.triangles.reserve(2 * static_cast<size_t>(cols) * rows);
  for (uint32_t y = 0; y <= rows; ++y) {
    for (uint32_t x = 0; x <= cols; ++x) {
      const uint32_t h = (x * 2654435761u) ^ (y * 40503u);
      m.vertices.push_back({static_cast<float>(x) * 0.1f, static_cast<float>(y) * 0.1f,
                            static_cast<float>(h % 1000) * 0.001f});
    }
  }
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < cols; ++x) {
      const uint32_t a = y * (cols + 1) + x;
      const uint32_t b = a + cols + 1;
      m.triangles.push_back({a, a + 1, b + 1});
      m.triangles.push_back({a, b + 1, b});
    }
  }
  return m;
}

Document GridDocument(size_t triangles) {
  DocumentBuilder b;
  b.AddBuildItem(b.AddMeshObject("Grid", GridSurface(triangles)));
  b.AddMetadata("Title", "Benchmark grid");
  return b.Build();
}

// A "VmHWM:" or "VmRSS:" line of /proc/self/status, in KiB; -1 when unreadable.
long StatusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

// Resets the kernel's peak-RSS mark to the current RSS; false when not allowed.
bool ResetPeak() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return ok;
}

struct Measurement {
  double median_seconds = 0;
  double peak_extra_mib = -1;  // peak RSS during the calls minus RSS before them
};

Measurement Measure(int reps, const std::function<void()>& run) {
  Measurement m;
  const long rss_before = StatusKiB("VmRSS:");
  const bool peak_reset = ResetPeak();
  std::vector<double> seconds;
  for (int i = 0; i < reps; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  m.median_seconds = seconds[seconds.size() / 2];
  const long peak = StatusKiB("VmHWM:");
  if (peak_reset && peak >= 0 && rss_before >= 0) m.peak_extra_mib = (peak - rss_before) / 1024.0;
  return m;
}

uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

// Uncompressed size of the model part, read from the package's central directory.
double ModelXmlBytes(const std::vector<uint8_t>& zip) {
  const size_t end = zip.size() - 22;
  size_t at = Le(zip, end + 16, 4);
  for (uint32_t n = Le(zip, end + 10, 2); n > 0; --n) {
    const uint32_t name_len = Le(zip, at + 28, 2);
    const std::string name(zip.begin() + at + 46, zip.begin() + at + 46 + name_len);
    if (name == "3D/3dmodel.model") return Le(zip, at + 24, 4);
    at += 46 + name_len + Le(zip, at + 30, 2) + Le(zip, at + 32, 2);
  }
  return 0;
}

void BenchSize(size_t requested, int reps, const fs::path& dir) {
  const Document doc = GridDocument(requested);
  const MeshView& mesh = doc.objects[0].mesh;
  const double tris = static_cast<double>(mesh.triangles.size());

  std::vector<uint8_t> package = WriteToBuffer(doc);
  const double xml_mb = ModelXmlBytes(package) / 1e6;
  const double package_mb = package.size() / 1e6;
  package = {};
  package.shrink_to_fit();

  const Measurement buffer = Measure(reps, [&] { (void)WriteToBuffer(doc); });
  const fs::path target = dir / "bench.3mf";
  const Measurement file = Measure(reps, [&] { WriteToFile(target, doc); });

  const auto peak = [](const Measurement& m) {
    if (m.peak_extra_mib < 0) return std::string("n/a");
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", m.peak_extra_mib);
    return std::string(text);
  };
  std::printf("%9zu tri %9zu vtx | XML %8.1f MB, package %7.1f MB\n", mesh.triangles.size(),
              mesh.vertices.size(), xml_mb, package_mb);
  for (const auto& [label, m] : {std::pair{"buffer", buffer}, std::pair{"file  ", file}}) {
    std::printf("    %s  median %8.3f s  %7.2f Mtri/s  %8.1f MB/s XML  peak +%s MiB\n", label,
                m.median_seconds, tris / m.median_seconds / 1e6, xml_mb / m.median_seconds,
                peak(m).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else {
      sizes.push_back(std::strtoull(arg.c_str(), nullptr, 10));
    }
  }
  if (sizes.empty()) sizes = {100'000, 1'000'000, 4'000'000};

  const fs::path dir = fs::temp_directory_path() / ("ovelund_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::printf("bench_write: default options (Auto compression, level 1, pretty XML), %d reps,\n"
              "median wall time. 'peak +' is the highest resident memory during the calls\n"
              "minus the resident memory before them (VmHWM after resetting it, minus VmRSS),\n"
              "so the mesh is not counted; the buffer figure includes the package itself.\n\n",
              reps);
  try {
    for (size_t size : sizes) BenchSize(size, reps, dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_write: %s\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}
