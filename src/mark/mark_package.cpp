// WatermarkPackage and WatermarkFile: a foreign package's triangles marked, everything else copied.
#include "ovelund_3mf/mark.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "core/crc32.hpp"
#include "core/temp_file.hpp"
#include "core/write_options_check.hpp"
#include "deflate/inflate_ahead.hpp"
#include "deflate/raw_inflate.hpp"
#include "format/triangle_rotation.hpp"
#include "format/zip_constants.hpp"
#include "mark/model_text_rewriter.hpp"
#include "mark/source_package.hpp"
#include "model_text/vertex_budget.hpp"
#include "ovelund_3mf/errors.hpp"
#include "watermark/frame.hpp"
#include "watermark/keystream.hpp"
#include "zip/zip_writer.hpp"

namespace ovelund_3mf {
namespace detail {
namespace {

using watermark_impl::FramePlan;

constexpr size_t kStoredPiece = 256 * 1024;
constexpr size_t kKeystreamWindow = 64 * 1024;
// Parts declared to inflate to this many bytes or more are inflated on a
// thread of their own while they are rewritten.
constexpr uint64_t kInflatedAhead = uint64_t{8} << 20;

// Feeds the text of a model part, stored or inflated, to `consume` in pieces
// until it returns false; refuses a part read to its end that does not
// inflate to its declared size and CRC-32.
void ReadPartText(std::span<const uint8_t> data, const SourceEntry& e,
                  const std::function<bool(std::string_view)>& consume) {
  const std::span<const uint8_t> stored = data.subspan(e.data_offset, e.compressed_size);
  uint32_t crc = 0;
  bool wanted = true;
  const auto text = [&](std::span<const uint8_t> bytes) {
    wanted = consume({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  };
  const auto piece = [&](std::span<const uint8_t> bytes) {
    crc = UpdateCrc32(crc, bytes.data(), bytes.size());
    text(bytes);
  };
  bool complete = true;
  if (e.method == kMethodStored) {
    complete = e.uncompressed_size == e.compressed_size;
    for (size_t at = 0; complete && wanted && at < stored.size(); at += kStoredPiece) {
      piece(stored.subspan(at, std::min(kStoredPiece, stored.size() - at)));
    }
  } else if (e.uncompressed_size < kInflatedAhead) {
    RawInflater inflater;
    complete = inflater.Inflate(stored, e.uncompressed_size, [&](std::span<const uint8_t> bytes) {
      piece(bytes);
      if (!wanted) inflater.Stop();
    });
  } else {
    InflateAhead inflater(stored, e.uncompressed_size);  // it computes the CRC-32 too
    for (auto next = inflater.Next(); wanted && !next.empty(); next = inflater.Next()) text(next);
    complete = inflater.complete();
    crc = inflater.crc();
  }
  if (!wanted) return;
  if (!complete || crc != e.crc32) {
    RefusePackage("model part \"" + std::string(e.name) +
                  "\" is damaged (its data does not give its declared size and CRC-32)");
  }
}

// First pass: counts triangles, and notes which of the first `limit` can
// carry a bit. When it stops at the limit, it is satisfied there: the
// reading of the part ends.
class CensusRows final : public TriangleRowSource {
 public:
  CensusRows(bool geometry, size_t limit) : geometry_(geometry), limit_(limit) {}

  uint8_t NextRow(const IndexTriangle&, const TriangleShape& shape) override {
    if (carriers.size() < limit_) {
      carriers.push_back(!geometry_ || CarriesBit(shape) ? 1 : 0);
    }
    ++count;
    satisfied_ = stop_at_limit_ && Complete();
    return 0;
  }
  bool Complete() const { return count >= limit_; }
  // Whether reading stops once the census is complete (for the part read next).
  void StopAtLimit(bool stop) {
    stop_at_limit_ = stop;
    satisfied_ = stop && Complete();
  }

  std::vector<uint8_t> carriers;
  uint64_t count = 0;

 private:
  bool geometry_;
  size_t limit_;
  bool stop_at_limit_ = false;
};

// Second pass: the row of each triangle from its frame bit, its keystream
// bit and its anchor, as the writer computes them.
class MarkRows final : public TriangleRowSource {
 public:
  explicit MarkRows(const WatermarkConfig& config)
      : config_(config), geometry_(config.anchor == WatermarkAnchor::Geometry) {}

  // The frame, once planned; no frame leaves every triangle as it is.
  void SetPlan(const std::optional<FramePlan>& plan) {
    planned_ = true;
    plan_ = plan;
    if (!plan_) return;
    bits_ = watermark_impl::EncodeFrame(config_.payload.data(), plan_->length, plan_->truncated,
                                        plan_->repetition);
    rep_ = static_cast<uint64_t>(plan_->repetition);
  }
  bool planned() const { return planned_; }

  void Seek(uint64_t first) { next_ = first; }

  uint8_t NextRow(const IndexTriangle& t, const TriangleShape& shape) override {
    const uint64_t i = next_++;
    if (!plan_) return 0;
    uint8_t bit = KeystreamBit(i);
    if (i < rep_ * bits_.size()) bit ^= bits_[i / rep_];
    if (geometry_) return AnchoredRow(shape.AnchorCorner(0), bit);
    return RowFrom(CanonicalRotationStart(t.v1, t.v2, t.v3), bit);
  }

 private:
  uint8_t KeystreamBit(uint64_t i) {
    if (i < window_first_ || i >= window_first_ + window_.size()) {
      window_first_ = i;
      window_ = watermark_impl::GenerateKeystreamAt(config_.key, i, kKeystreamWindow);
    }
    return window_[i - window_first_];
  }

  const WatermarkConfig& config_;
  bool geometry_;
  bool planned_ = false;
  std::optional<FramePlan> plan_;
  std::vector<uint8_t> bits_;
  uint64_t rep_ = 1;
  uint64_t next_ = 0;
  std::vector<uint8_t> window_;
  uint64_t window_first_ = 0;
};

// Rewritten text written straight into the open entry of the ZIP writer.
class EntryText final : public TextSink {
 public:
  explicit EntryText(StreamingZipWriter& writer) : writer_(writer) {}
  std::span<char> Room() override {
    const std::span<uint8_t> room = writer_.ChunkRoom();
    return {reinterpret_cast<char*>(room.data()), room.size()};
  }
  void Commit(size_t bytes) override { writer_.CommitChunk(bytes); }

 private:
  StreamingZipWriter& writer_;
};

// Triangles past which the capacity rule looks at nothing, whatever it picks.
size_t CensusLimit(const WatermarkConfig& config) {
  if (config.payload.empty()) return 0;
  const size_t length = std::min(config.payload.size(), watermark_impl::kMaxFramePayload);
  return 5 * (8 * length + watermark_impl::kFrameOverheadBits);
}

std::optional<FramePlan> PlanFromCensus(const CensusRows& census, const WatermarkConfig& config) {
  if (CensusLimit(config) == 0) return std::nullopt;
  if (config.anchor == WatermarkAnchor::Geometry) {
    return watermark_impl::PlanFrameOnCarriers(census.carriers, config.payload.size(), config.repetition);
  }
  return watermark_impl::PlanFrame(static_cast<size_t>(census.count), config.payload.size(),
                                   config.repetition);
}

// Text read ahead of a rewriter held at its part's first triangle: counted
// by a reader forked from the rewriter until the capacity rule has seen
// enough, and kept (up to kHeldText bytes) for the rewriter to resume on.
class ReadAhead {
 public:
  ReadAhead(const ModelTextRewriter& held, const WatermarkConfig& config)
      : census_(config.anchor == WatermarkAnchor::Geometry, CensusLimit(config)) {
    census_.StopAtLimit(true);
    reader_.emplace(held.ForkReader(census_));
  }

  void Read(std::string_view piece) {
    if (state_ != State::Reading) return;
    if (text_.size() + piece.size() > kHeldText) {
      state_ = State::Abandoned;  // the part is read again instead
      Drop();
      return;
    }
    text_.append(piece);
    reader_->Feed(piece);
    if (reader_->stopped()) {
      state_ = State::Complete;
      reader_.reset();
    }
  }

  // The census reached its limit in this part: the plan is known.
  bool complete() const { return state_ == State::Complete; }
  // The text read ahead was kept whole.
  bool kept() const { return state_ != State::Abandoned; }
  const CensusRows& census() const { return census_; }
  const std::string& text() const { return text_; }
  // Frees the text and the reader.
  void Drop() {
    std::string().swap(text_);
    reader_.reset();
  }

 private:
  static constexpr size_t kHeldText = size_t{16} << 20;
  enum class State { Reading, Complete, Abandoned };

  CensusRows census_;
  std::optional<ModelTextRewriter> reader_;  // refers to census_
  std::string text_;
  State state_ = State::Reading;
};

class PackageMarker {
 public:
  PackageMarker(std::span<const uint8_t> data, const WatermarkConfig& config,
                StreamingZipWriter& writer)
      : data_(data),
        config_(config),
        writer_(writer),
        source_(ReadSourcePackage(data)),
        geometry_(config.anchor == WatermarkAnchor::Geometry),
        vertex_budget_(VertexBudget(data.size())),
        counts_(source_.entries.size()) {}

  // Writes the entries in the order of their local headers, and the
  // directory in the source's order.
  void Run() {
    MarkRows rows(config_);
    if (CensusLimit(config_) == 0) rows.SetPlan(std::nullopt);
    ArchiveEnd end{std::vector<size_t>(source_.entries.size()), source_.comment};
    for (size_t written = 0; written < source_.local_order.size(); ++written) {
      const size_t i = source_.local_order[written];
      end.directory_order[i] = written;
      if (source_.entries[i].IsModelPart()) {
        // A part read after one not yet written needs the census first.
        if (!FirstTriangleKnown(i)) rows.SetPlan(Plan());
        rows.Seek(FirstTriangleOf(i));
        WriteModelPart(i, rows);
      } else {
        CopyEntry(source_.entries[i]);
      }
    }
    writer_.Finalize(end);
  }

 private:
  // Parts whose triangle count the second pass needs before it writes them:
  // those it writes after a part that reads after them.
  std::vector<bool> PartsCountedAhead() const {
    std::vector<size_t> rank(source_.entries.size());
    for (size_t r = 0; r < source_.local_order.size(); ++r) rank[source_.local_order[r]] = r;
    std::vector<bool> ahead(source_.entries.size(), false);
    size_t earliest_later = std::numeric_limits<size_t>::max();
    for (size_t k = source_.model_parts.size(); k-- > 0;) {
      const size_t part = source_.model_parts[k];
      ahead[part] = rank[part] > earliest_later;
      earliest_later = std::min(earliest_later, rank[part]);
    }
    return ahead;
  }

  // The census, over the model parts in reading order: the frame plan, and
  // the triangle counts of the parts written after a part read after them.
  // Used when the plan cannot be made by reading ahead in the part written.
  std::optional<FramePlan> Plan() {
    const std::vector<bool> ahead = PartsCountedAhead();
    const size_t limit = CensusLimit(config_);
    CensusRows census(geometry_, limit);
    for (const size_t i : source_.model_parts) {
      if (census.Complete() && !ahead[i]) continue;
      const SourceEntry& e = source_.entries[i];
      const uint64_t before = census.count;
      census.StopAtLimit(!ahead[i]);
      ModelTextRewriter reader(std::string(e.name), geometry_, vertex_budget_, census, nullptr);
      ReadPartText(data_, e, [&](std::string_view piece) {
        reader.Feed(piece);
        return !reader.stopped();
      });
      reader.Finish();
      if (!reader.stopped() && !counts_[i]) counts_[i] = census.count - before;
    }
    return PlanFromCensus(census, config_);
  }

  bool FirstTriangleKnown(size_t entry) const {
    for (const size_t part : source_.model_parts) {
      if (part == entry) return true;
      if (!counts_[part]) return false;
    }
    return true;
  }

  // The number of the first triangle of model part `entry`: the triangles of
  // the parts read before it.
  uint64_t FirstTriangleOf(size_t entry) const {
    uint64_t first = 0;
    for (const size_t part : source_.model_parts) {
      if (part == entry) break;
      first += *counts_[part];
    }
    return first;
  }

  void CopyEntry(const SourceEntry& e) {
    const auto local = data_.subspan(e.local_header_offset, e.end - e.local_header_offset);
    const auto central = data_.subspan(e.central_offset, e.central_size);
    if (!writer_.CopyRawEntry(local, central, e.compressed_size, e.uncompressed_size)) {
      RefusePackage("entry \"" + std::string(e.name) + "\" has too many extra fields");
    }
  }

  // Writes model part `index` rewritten, and notes its triangle count.
  void WriteModelPart(size_t index, MarkRows& rows) {
    const SourceEntry& e = source_.entries[index];
    const std::string name(e.name);
    writer_.BeginDeflateEntry(name, {static_cast<uint16_t>(e.flags & kFlagUtf8Name), e.dos_time, e.dos_date});
    EntryText text(writer_);
    ModelTextRewriter rewriter(name, geometry_, vertex_budget_, rows, &text);
    RewritePartText(e, rewriter, rows);
    rewriter.Finish();
    writer_.EndEntry();
    counts_[index] = rewriter.triangles();
  }

  // Feeds the part's text to `rewriter`. Before the frame is planned the
  // rewriter holds at the first triangle; the text after it is read ahead,
  // and kept, until the census has seen enough to plan the frame. Most
  // packages plan in the part they start with, so their text is inflated once.
  void RewritePartText(const SourceEntry& e, ModelTextRewriter& rewriter, MarkRows& rows) {
    if (!rows.planned()) rewriter.HoldBeforeTriangles();
    std::optional<ReadAhead> ahead;
    uint64_t fed = 0;  // text bytes given to the rewriter before it held
    const auto resume = [&](const std::optional<FramePlan>& plan) {
      rows.SetPlan(plan);
      rewriter.Release();
      rewriter.Feed(ahead->text());
      ahead->Drop();
    };
    ReadPartText(data_, e, [&](std::string_view piece) {
      if (ahead && !ahead->complete()) {
        ahead->Read(piece);
        if (ahead->complete()) resume(PlanFromCensus(ahead->census(), config_));
        return true;
      }
      rewriter.Feed(piece);
      fed += piece.size();
      if (rewriter.held()) ahead.emplace(rewriter, config_);
      return true;
    });
    if (!rewriter.held()) return;
    // The part ended, or held too much text, before the census had seen
    // enough: the census reads the whole package.
    const std::optional<FramePlan> plan = Plan();
    if (ahead->kept()) {
      resume(plan);
      return;
    }
    rows.SetPlan(plan);
    rewriter.Release();
    uint64_t skipped = 0;
    ReadPartText(data_, e, [&](std::string_view piece) {
      const uint64_t skip = std::min<uint64_t>(fed - skipped, piece.size());
      skipped += skip;
      rewriter.Feed(piece.substr(skip));
      return true;
    });
  }

  std::span<const uint8_t> data_;
  const WatermarkConfig& config_;
  StreamingZipWriter& writer_;
  SourcePackage source_;
  bool geometry_;
  size_t vertex_budget_;
  std::vector<std::optional<uint64_t>> counts_;  // triangles of each model part, once known
};

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw IOError("Cannot open file for reading: " + path.native());
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size < 0 || !in) throw IOError("Cannot read file: " + path.native());
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  if (in.gcount() != size) throw IOError("Cannot read file: " + path.native());
  return bytes;
}

}  // namespace
}  // namespace detail

std::vector<uint8_t> WatermarkPackage(std::span<const uint8_t> package,
                                      const WatermarkConfig& config) {
  detail::CheckWatermarkConfig(config);
  std::vector<uint8_t> out;
  out.reserve(package.size() + package.size() / 4);
  detail::StreamingZipWriter writer(out, WriteOptions{});
  detail::PackageMarker(package, config, writer).Run();
  return out;
}

void WatermarkFile(const std::filesystem::path& in, const std::filesystem::path& out,
                   const WatermarkConfig& config) {
  if (out.empty()) throw InputError("3MF output path is empty");
  detail::CheckWatermarkConfig(config);
  const std::vector<uint8_t> source = detail::ReadWholeFile(in);
  detail::ReplaceFile(out, [&](const std::filesystem::path& temp) {
    detail::StreamingZipWriter writer(temp, WriteOptions{});
    detail::PackageMarker(source, config, writer).Run();
    return writer.BytesWritten();
  });
}

}  // namespace ovelund_3mf
