// Read benchmark: a grid surface package read back into a Document, against inflating its model text alone.
//
// Usage: bench_read [--reps N] [TRIANGLES...]   (default size 2000000)
//
// For every size the grid package is written with default options; then,
// as medians of N runs, it reports the wall time of ReadPackage, the time
// one zlib raw inflate of the model part takes (into a buffer sized up
// front), the ratio read time / inflate time, whose goal is at most 2, and
// the peak memory the read added on top of what the process held before
// it, next to the model text's size.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "grid_mesh.hpp"
#include "ovelund_3mf/ovelund_3mf.hpp"
#include "process_memory.hpp"
#include "timing.hpp"
#include "zip_reader.hpp"

namespace {

using namespace ovelund_3mf;

constexpr double kRatioGoal = 2.0;

Document GridDocument(size_t triangles) {
  DocumentBuilder b;
  b.AddBuildItem(b.AddMeshObject("Grid", testing::GridSurface(triangles)));
  b.AddMetadata("Title", "Benchmark grid");
  return b.Build();
}

// One zlib raw inflate of `compressed` into `out`, which holds the whole text.
void InflateWhole(const std::vector<uint8_t>& compressed, std::vector<uint8_t>& out) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) std::abort();
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  if (result != Z_STREAM_END) std::abort();
}

double PeakExtraMiB(const std::function<void()>& run) {
  const long before = testing::StatusKiB("VmRSS:");
  const bool reset = testing::ResetPeak();
  run();
  const long peak = testing::StatusKiB("VmHWM:");
  return reset && before >= 0 && peak >= 0 ? (peak - before) / 1024.0 : -1;
}

void Bench(size_t triangles, int reps) {
  std::vector<uint8_t> package;
  size_t model_bytes = 0;
  std::vector<uint8_t> compressed;
  {
    const Document doc = GridDocument(triangles);
    package = WriteToBuffer(doc);
    for (const zip_test::CentralHeader& entry : zip_test::ReadArchive(package).entries) {
      if (entry.name != "3D/3dmodel.model") continue;
      compressed = zip_test::StoredData(package, entry);
      model_bytes = static_cast<size_t>(entry.uncompressed_size);
    }
  }
  std::vector<uint8_t> text(model_bytes);
  const double inflate_seconds = bench::MedianSeconds(reps, [&] { InflateWhole(compressed, text); });
  text = {};
  size_t read_triangles = 0;
  const auto read = [&] { read_triangles = ReadPackage(package).objects.at(0).mesh.triangles.size(); };
  read();  // warm-up
  const double read_seconds = bench::MedianSeconds(reps, read);
  const double peak = PeakExtraMiB(read);
  const double ratio = read_seconds / inflate_seconds;
  std::printf("%zu triangles (%zu read): package %.1f MiB, model text %.1f MiB\n", triangles, read_triangles,
              package.size() / 1048576.0, model_bytes / 1048576.0);
  std::printf("  ReadPackage      %8.3f s\n", read_seconds);
  std::printf("  zlib inflate     %8.3f s (model text alone)\n", inflate_seconds);
  std::printf("  read / inflate   %8.2f (goal at most %.1f: %s)\n", ratio, kRatioGoal,
              ratio <= kRatioGoal ? "met" : "MISSED");
  std::printf("  peak memory      %8.1f MiB above the process before the read\n", peak);
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else {
      sizes.push_back(static_cast<size_t>(std::strtoull(argv[i], nullptr, 10)));
    }
  }
  if (sizes.empty()) sizes = {2000000};
  for (const size_t triangles : sizes) Bench(triangles, reps);
  return 0;
}
