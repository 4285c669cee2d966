// Write benchmark: a grid surface written to memory and to a file, against one zlib level-1 stream.
//
// Usage: bench_write [--reps N] [--loaded] [TRIANGLES...]
//        (default sizes 100000 1000000 2000000 4000000)
//
// For every size it reports, as medians of N runs: the wall time of
// WriteToBuffer and of WriteToFile with default options and their triangles
// per second; the time one zlib level-1 raw deflate stream needs for the same
// model XML (fed in 64 KiB pieces, as a single-stream writer would) and the
// ratio write time / zlib time, whose goal is at most 0.5; the package size;
// and the peak memory each write added on top of what the process held before
// it, which already includes the mesh, against the goal of 64 MiB.
//
// With --loaded it also measures, per size, WriteToBuffer with the default
// thread count and with one thread (omp_set_num_threads(1), which is what
// OMP_NUM_THREADS=1 gives), first on the quiet machine and then while a child
// process of its own spins on one core; the two writes alternate within every
// repetition so that both see the same load. The goal: under that load the
// default write is no slower than the one-thread write.
#include <fcntl.h>
#include <malloc.h>
#include <omp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "grid_mesh.hpp"
#include "ovelund_3mf/ovelund_3mf.hpp"
#include "process_memory.hpp"
#include "timing.hpp"

namespace {

using namespace ovelund_3mf;
namespace fs = std::filesystem;

constexpr double kMemoryGoalMiB = 64;
constexpr double kRatioGoal = 0.5;

using ovelund_3mf::testing::GridSurface;

Document GridDocument(size_t triangles) {
  DocumentBuilder b;
  b.AddBuildItem(b.AddMeshObject("Grid", GridSurface(triangles)));
  b.AddMetadata("Title", "Benchmark grid");
  return b.Build();
}

using ovelund_3mf::testing::ResetPeak;
using ovelund_3mf::testing::StatusKiB;
using ovelund_3mf::bench::Median;
using ovelund_3mf::bench::MedianSeconds;
using ovelund_3mf::bench::SecondsOf;

struct Measurement {
  double median_seconds = 0;
  double peak_extra_mib = -1;  // peak RSS during the calls minus RSS before them
};

Measurement Measure(int reps, const std::function<void()>& run) {
  Measurement m;
  const long rss_before = StatusKiB("VmRSS:");
  const bool peak_reset = ResetPeak();
  m.median_seconds = MedianSeconds(reps, run);
  const long peak = StatusKiB("VmHWM:");
  if (peak_reset && peak >= 0 && rss_before >= 0) m.peak_extra_mib = (peak - rss_before) / 1024.0;
  return m;
}


// A child process that spins on one core until it is killed; it also dies
// with this process, so that no busy loop outlives the benchmark.
class BusyProcess {
 public:
  BusyProcess() : pid_(::fork()) {
    if (pid_ < 0) {
      std::perror("bench_write: fork");
      std::exit(1);
    }
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      volatile uint64_t spins = 0;
      for (;;) spins = spins + 1;
    }
  }
  ~BusyProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  BusyProcess(const BusyProcess&) = delete;
  BusyProcess& operator=(const BusyProcess&) = delete;

 private:
  pid_t pid_;
};

struct ThreadComparison {
  double default_seconds = 0;
  double one_thread_seconds = 0;
};

// Medians of `run` with the default thread count and with one thread, the two
// alternating within every repetition.
ThreadComparison CompareThreads(int reps, const std::function<void()>& run) {
  std::vector<double> with_default, with_one;
  const int saved = omp_get_max_threads();
  for (int i = 0; i < reps; ++i) {
    with_default.push_back(SecondsOf(run));
    omp_set_num_threads(1);
    with_one.push_back(SecondsOf(run));
    omp_set_num_threads(saved);
  }
  return {Median(with_default), Median(with_one)};
}

void PrintComparison(const char* label, const ThreadComparison& c) {
  const double ratio = c.default_seconds / c.one_thread_seconds;
  std::printf("    %-28s default %8.3f s, one thread %8.3f s, default/one %.3f (%s)\n", label,
              c.default_seconds, c.one_thread_seconds, ratio,
              ratio <= 1.0 ? "no slower" : "SLOWER");
}

void BenchLoaded(const Document& doc, int reps) {
  (void)WriteToBuffer(doc);  // warm-up: threads started, memory mapped
  PrintComparison("quiet machine:", CompareThreads(reps, [&] { (void)WriteToBuffer(doc); }));
  const BusyProcess busy;
  PrintComparison("one core busy (spin loop):",
                  CompareThreads(reps, [&] { (void)WriteToBuffer(doc); }));
}

uint64_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

// The model XML: the data of the root model part of a package written with
// Store, found through the central directory (packages under 4 GiB).
std::vector<uint8_t> ModelXml(const Document& doc) {
  WriteOptions store;
  store.compression = WriteOptions::Compression::Store;
  const std::vector<uint8_t> zip = WriteToBuffer(doc, store);
  const size_t end = zip.size() - 22;
  size_t at = Le(zip, end + 16, 4);
  for (uint64_t n = Le(zip, end + 10, 2); n > 0; --n) {
    const size_t name_len = Le(zip, at + 28, 2);
    const std::string name(zip.begin() + at + 46, zip.begin() + at + 46 + name_len);
    if (name == "3D/3dmodel.model") {
      const size_t size = Le(zip, at + 24, 4);
      const size_t local = Le(zip, at + 42, 4);
      const size_t data = local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2);
      return std::vector<uint8_t>(zip.begin() + data, zip.begin() + data + size);
    }
    at += 46 + name_len + Le(zip, at + 30, 2) + Le(zip, at + 32, 2);
  }
  std::fprintf(stderr, "bench_write: no model part found\n");
  std::exit(1);
}

// One zlib level-1 raw deflate stream over `text`, fed in 64 KiB pieces and
// drained through a 16 KiB buffer; returns the compressed size.
size_t ZlibSingleStream(const std::vector<uint8_t>& text) {
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::array<uint8_t, 16384> out;
  size_t produced = 0;
  const auto drain = [&](int flush) {
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, flush);
      produced += out.size() - stream.avail_out;
    } while (stream.avail_out == 0);
  };
  for (size_t pos = 0; pos < text.size(); pos += 65536) {
    stream.next_in = const_cast<Bytef*>(text.data() + pos);
    stream.avail_in = static_cast<uInt>(std::min<size_t>(65536, text.size() - pos));
    drain(Z_NO_FLUSH);
  }
  stream.avail_in = 0;
  drain(Z_FINISH);
  deflateEnd(&stream);
  return produced;
}

std::string Peak(const Measurement& m, double subtract_mib = 0) {
  if (m.peak_extra_mib < 0) return "n/a";
  char text[64];
  const double mib = m.peak_extra_mib - subtract_mib;
  std::snprintf(text, sizeof text, "%6.1f MiB (%s)", mib,
                mib <= kMemoryGoalMiB ? "within 64" : "OVER 64");
  return text;
}

void BenchSize(size_t requested, int reps, bool loaded, const fs::path& dir) {
  const Document doc = GridDocument(requested);
  const MeshView& mesh = doc.objects[0].mesh;
  const double tris = static_cast<double>(mesh.triangles.size());
  const double mesh_mib =
      (mesh.vertices.size_bytes() + mesh.triangles.size_bytes()) / (1024.0 * 1024.0);

  const fs::path target = dir / "bench.3mf";
  const Measurement buffer = Measure(reps, [&] { (void)WriteToBuffer(doc); });
  const Measurement file = Measure(reps, [&] { WriteToFile(target, doc); });
  const double package_mib = fs::file_size(target) / (1024.0 * 1024.0);

  const std::vector<uint8_t> xml = ModelXml(doc);
  size_t zlib_size = 0;
  const Measurement zlib = Measure(reps, [&] { zlib_size = ZlibSingleStream(xml); });

  std::printf("%9zu triangles, %9zu vertices: mesh arrays %.1f MiB, model XML %.1f MB\n",
              mesh.triangles.size(), mesh.vertices.size(), mesh_mib, xml.size() / 1e6);
  std::printf("    zlib-1 single stream  %8.3f s  %7.1f MB/s, %.1f MB\n", zlib.median_seconds,
              xml.size() / 1e6 / zlib.median_seconds, zlib_size / 1e6);
  for (const auto& [label, m, extra] :
       {std::tuple{"buffer", buffer, package_mib}, std::tuple{"file  ", file, 0.0}}) {
    const double ratio = m.median_seconds / zlib.median_seconds;
    std::printf("    write to %s       %8.3f s  %7.2f Mtri/s  ratio %.3f (%s)  package %.1f MiB"
                "  peak +%s\n",
                label, m.median_seconds, tris / m.median_seconds / 1e6, ratio,
                ratio <= kRatioGoal ? "goal met" : "GOAL MISSED", package_mib,
                Peak(m, extra).c_str());
  }
  if (loaded) BenchLoaded(doc, reps);
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  bool loaded = false;
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--loaded") {
      loaded = true;
    } else {
      sizes.push_back(std::strtoull(arg.c_str(), nullptr, 10));
    }
  }
  if (sizes.empty()) sizes = {100'000, 1'000'000, 2'000'000, 4'000'000};

  // Large blocks come from mmap and go back to the system when freed, so the
  // resident memory before each measurement holds no heap left over from the
  // one before (glibc would otherwise raise this threshold as blocks are freed).
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  const fs::path dir = fs::temp_directory_path() / ("ovelund_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::printf(
      "bench_write: default options (Auto compression, level 1, pretty XML), medians of %d runs.\n"
      "ratio = write time / zlib-1 single-stream time over the same model XML (goal <= %.1f).\n"
      "peak + = highest resident memory during the writes minus the resident memory before\n"
      "them (the mesh is already counted there); for the buffer the package itself is\n"
      "subtracted too. Goal: at most %.0f MiB.\n\n",
      reps, kRatioGoal, kMemoryGoalMiB);
  try {
    for (size_t size : sizes) BenchSize(size, reps, loaded, dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_write: %s\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}
