// WatermarkPackage and WatermarkFile: a foreign package's triangles marked, everything else copied.
#include "ovelund_3mf/mark.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "core/mapped_file.hpp"
#include "core/temp_file.hpp"
#include "core/write_options_check.hpp"
#include "format/zip_constants.hpp"
#include "mark/mark_progress.hpp"
#include "mark/mark_rows.hpp"
#include "mark/model_text_rewriter.hpp"
#include "mark/part_numbering.hpp"
#include "mark/part_text.hpp"
#include "mark/read_ahead.hpp"
#include "mark/source_package.hpp"
#include "model_text/vertex_budget.hpp"
#include "ovelund_3mf/errors.hpp"
#include "zip/zip_writer.hpp"

namespace ovelund_3mf {
namespace detail {
namespace {

using watermark_impl::FramePlan;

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

class PackageMarker {
 public:
  PackageMarker(std::span<const uint8_t> data, const WatermarkConfig& config,
                StreamingZipWriter& writer, const ProgressReport& progress = {})
      : data_(data),
        config_(config),
        writer_(writer),
        source_(ReadSourcePackage(data)),
        geometry_(config.anchor == WatermarkAnchor::Geometry),
        vertex_budget_(VertexBudget(data.size())),
        numbering_(source_.model_parts, source_.entries.size()),
        progress_(progress, data.size()) {}

  // Writes the entries in the order of their local headers, and the
  // directory in the source's order; returns what of the payload went in.
  WatermarkFit Run() {
    MarkRows rows(config_);
    if (CensusLimit(config_) == 0) rows.SetPlan(std::nullopt);
    ArchiveEnd end{std::vector<size_t>(source_.entries.size()), source_.comment};
    for (size_t written = 0; written < source_.local_order.size(); ++written) {
      const size_t i = source_.local_order[written];
      end.directory_order[i] = written;
      if (source_.entries[i].IsModelPart()) {
        // A part read after one not yet written needs the census first.
        if (!numbering_.FirstTriangleKnown(i)) rows.SetPlan(Plan());
        rows.Seek(numbering_.FirstTriangleOf(i));
        WriteModelPart(i, rows);
      } else {
        CopyEntry(source_.entries[i]);
      }
      progress_.Done(source_.entries[i]);
    }
    if (!AnyTriangle()) {
      RefusePackage("its model parts hold no triangles (no <triangle> with v1, v2 and v3), so there is "
                    "nothing to mark");
    }
    writer_.Finalize(end);
    progress_.Finished();
    return watermark_impl::FitOf(rows.plan(), config_);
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
    CensusRows census(config_);
    for (const size_t i : source_.model_parts) {
      if (census.Complete() && !ahead[i]) continue;
      const SourceEntry& e = source_.entries[i];
      const uint64_t before = census.count;
      census.StopAtLimit(!ahead[i]);
      ModelTextRewriter reader(std::string(e.name), geometry_, vertex_budget_, census, nullptr);
      ReadText(e, [&](std::string_view piece) {
        reader.Feed(piece);
        return !reader.stopped();
      });
      reader.Finish();
      if (!reader.stopped() && !numbering_.CountKnown(i)) numbering_.SetCount(i, census.count - before);
    }
    return PlanFromCensus(census, config_);
  }

  // Once every model part is written.
  bool AnyTriangle() const {
    return std::any_of(source_.model_parts.begin(), source_.model_parts.end(),
                       [&](size_t part) { return *numbering_.Count(part) > 0; });
  }

  // ReadPartText with progress reported between pieces.
  void ReadText(const SourceEntry& e, const std::function<bool(std::string_view)>& consume) {
    uint64_t text = 0;
    ReadPartText(data_, e, [&](std::string_view piece) {
      text += piece.size();
      progress_.InPart(e, text);
      return consume(piece);
    });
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
    writer_.BeginDeflateEntry(name, {static_cast<uint16_t>(e.flags & kFlagUtf8Name), e.dos_time, e.dos_date},
                              true);
    EntryText text(writer_);
    ModelTextRewriter rewriter(name, geometry_, vertex_budget_, rows, &text);
    RewritePartText(e, rewriter, rows);
    rewriter.Finish();
    writer_.EndEntry();
    numbering_.SetCount(index, rewriter.triangles());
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
    ReadText(e, [&](std::string_view piece) {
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
    ReadText(e, [&](std::string_view piece) {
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
  PartNumbering numbering_;
  MarkProgress progress_;
};

}  // namespace
}  // namespace detail

std::vector<uint8_t> WatermarkPackage(std::span<const uint8_t> package,
                                      const WatermarkConfig& config, WatermarkFit* fit) {
  detail::CheckWatermarkConfig(config);
  std::vector<uint8_t> out;
  out.reserve(package.size() + package.size() / 4);
  WatermarkFit marked;
  {
    detail::StreamingZipWriter writer(out, WriteOptions{});
    marked = detail::PackageMarker(package, config, writer).Run();
  }
  if (fit) *fit = marked;
  return out;
}

WatermarkFit WatermarkFile(const std::filesystem::path& in, const std::filesystem::path& out,
                           const WatermarkConfig& config,
                           const std::function<void(uint64_t done, uint64_t total)>& progress) {
  if (out.empty()) throw InputError("3MF output path is empty");
  detail::CheckWatermarkConfig(config);
  const detail::MappedFile source(in);
  WatermarkFit fit;
  detail::ReplaceFile(out, [&](const std::filesystem::path& temp) {
    detail::StreamingZipWriter writer(temp, WriteOptions{}, out);
    fit = detail::PackageMarker(source.bytes(), config, writer, progress).Run();
    return writer.BytesWritten();
  });
  return fit;
}

}  // namespace ovelund_3mf
