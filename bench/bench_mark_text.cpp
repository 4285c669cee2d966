// Marking's stages apart: inflating the model text, rewriting it, deflating it again.
//
// Usage: bench_mark_text [--reps N] [TRIANGLES]   (default 2000000)
//
// Writes a grid surface with every entry stored and takes its model text.
// Times, as medians of N runs of CPU seconds (all threads): inflating the
// text's deflate stream (level 1, as the writer makes it) with its CRC-32,
// on one thread; feeding the text to the rewriter in 256 KiB pieces, on one
// thread, with rows as a marking spreads them, following the geometry and
// not; deflating the text again with the writer's deflater (all threads)
// and its CRC-32. Marking does all three where writing deflates and renders:
// compare with bench_mark's CPU seconds of a write.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/geometry_anchor.hpp"
#include "format/triangle_rotation.hpp"
#include "grid_mesh.hpp"
#include "ovelund_3mf/ovelund_3mf.hpp"
#include "deflate/block_deflate.hpp"
#include "core/crc32.hpp"
#include "mark/model_text_rewriter.hpp"
#include "timing.hpp"
#include "deflate/raw_inflate.hpp"

namespace {

using namespace ovelund_3mf;
using bench::MedianCpuSeconds;

constexpr size_t kPiece = 256 * 1024;

// The text deflated as the writer deflates a model part; `crc` its CRC-32.
std::vector<uint8_t> Deflate(const std::string& text, uint32_t& crc) {
  std::vector<uint8_t> out;
  detail::BlockDeflater deflater(detail::EngineForLevel(1),
                                 [&](const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); });
  deflater.Append(text.data(), text.size());
  deflater.Finish();
  crc = deflater.Crc();
  return out;
}

// The model part's text, from a package whose entries are stored.
std::string ModelText(const Document& doc) {
  WriteOptions options;
  options.compression = WriteOptions::Compression::Store;
  const std::vector<uint8_t> package = WriteToBuffer(doc, options);
  const std::string_view bytes(reinterpret_cast<const char*>(package.data()), package.size());
  const size_t begin = bytes.rfind("<?xml", bytes.find("<model "));
  const size_t end = bytes.find("</model>", begin);
  if (begin == std::string_view::npos || end == std::string_view::npos) {
    std::fprintf(stderr, "no model text found\n");
    std::exit(1);
  }
  return std::string(bytes.substr(begin, end + 8 - begin));
}

// Rows as a marking gives them: a pseudo-random bit per triangle on the
// anchor the rewriter reads.
class SpreadRows final : public detail::TriangleRowSource {
 public:
  explicit SpreadRows(bool geometry) : geometry_(geometry) {}
  uint8_t NextRow(const IndexTriangle& t, const detail::TriangleShape& shape) override {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    const unsigned bit = static_cast<unsigned>(state_ >> 63);
    if (geometry_) return detail::AnchoredRow(shape.AnchorCorner(0), bit);
    return detail::RowFrom(detail::CanonicalRotationStart(t.v1, t.v2, t.v3), bit);
  }

 private:
  bool geometry_;
  uint64_t state_ = 1;
};

// Takes the rewritten text into one buffer, over and over.
class ReusedBuffer final : public detail::TextSink {
 public:
  std::span<char> Room() override {
    if (used_ == buffer_.size()) used_ = 0;
    return {buffer_.data() + used_, buffer_.size() - used_};
  }
  void Commit(size_t size) override {
    used_ += size;
    total += size;
  }
  size_t total = 0;

 private:
  std::vector<char> buffer_ = std::vector<char>(size_t{8} << 20);
  size_t used_ = 0;
};

void Rewrite(const std::string& text, bool geometry) {
  SpreadRows rows(geometry);
  ReusedBuffer sink;
  detail::ModelTextRewriter rewriter("3D/3dmodel.model", geometry, size_t{1} << 26, rows, &sink);
  for (size_t at = 0; at < text.size(); at += kPiece) {
    rewriter.Feed(std::string_view(text).substr(at, kPiece));
  }
  rewriter.Finish();
  if (sink.total != text.size()) {
    std::fprintf(stderr, "rewritten text has %zu bytes, source %zu\n", sink.total, text.size());
    std::exit(1);
  }
}

void Inflate(const std::vector<uint8_t>& deflated, size_t size, uint32_t expected_crc) {
  uint32_t crc = 0;
  const bool complete = detail::InflateRaw(deflated, size, [&](std::span<const uint8_t> piece) {
    crc = detail::UpdateCrc32(crc, piece.data(), piece.size());
  });
  if (!complete || crc != expected_crc) {
    std::fprintf(stderr, "the text did not inflate back\n");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 9;
  size_t triangles = 2'000'000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else {
      triangles = std::strtoull(arg.c_str(), nullptr, 10);
    }
  }
  DocumentBuilder b;
  b.AddBuildItem(b.AddMeshObject("Grid", testing::GridSurface(triangles)));
  const Document doc = b.Build();
  const std::string text = ModelText(doc);
  const double count = static_cast<double>(doc.objects[0].mesh.triangles.size());
  uint32_t crc = 0;
  const std::vector<uint8_t> deflated = Deflate(text, crc);
  std::printf("%.0f triangles, %zu bytes of model text, CPU seconds:\n", count, text.size());
  std::printf("  inflate + CRC-32 (1 thread)        %.3f\n",
              MedianCpuSeconds(reps, [&] { Inflate(deflated, text.size(), crc); }));
  std::printf("  rewrite, index (1 thread)          %.3f\n", MedianCpuSeconds(reps, [&] { Rewrite(text, false); }));
  std::printf("  rewrite, geometry (1 thread)       %.3f\n", MedianCpuSeconds(reps, [&] { Rewrite(text, true); }));
  std::printf("  deflate + CRC-32 (all threads)     %.3f\n", MedianCpuSeconds(reps, [&] {
                uint32_t again = 0;
                Deflate(text, again);
              }));
  return 0;
}
