// The row sources of marking: the census that plans the frame, and the rows that write it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "mark/triangle_rotator.hpp"
#include "ovelund_3mf/write_options.hpp"
#include "watermark/frame.hpp"

namespace ovelund_3mf::detail {

// First pass: counts triangles, and notes which of the first `limit` can
// carry a bit. When it stops at the limit, it is satisfied there: the
// reading of the part ends.
class CensusRows final : public TriangleRowSource {
 public:
  CensusRows(bool geometry, size_t limit) : geometry_(geometry), limit_(limit) {}

  uint8_t NextRow(const IndexTriangle&, const TriangleShape& shape) override {
    Count(!geometry_ || CarriesBit(shape));
    return 0;
  }
  void PassPinned(const IndexTriangle&, const TriangleShape&) override {
    pinned_ = pinned_ || carriers.size() < limit_;
    Count(false);
  }
  bool Complete() const { return count >= limit_; }
  // Some triangle within the limit was pinned.
  bool pinned() const { return pinned_; }
  // Whether reading stops once the census is complete (for the part read next).
  void StopAtLimit(bool stop) {
    stop_at_limit_ = stop;
    satisfied_ = stop && Complete();
  }

  std::vector<uint8_t> carriers;
  uint64_t count = 0;

 private:
  void Count(bool carrier) {
    if (carriers.size() < limit_) {
      carriers.push_back(carrier ? 1 : 0);
    }
    ++count;
    satisfied_ = stop_at_limit_ && Complete();
  }

  bool geometry_;
  size_t limit_;
  bool stop_at_limit_ = false;
  bool pinned_ = false;
};

// Second pass: the row of each triangle from its frame bit, its keystream
// bit and its anchor, as the writer computes them.
class MarkRows final : public TriangleRowSource {
 public:
  explicit MarkRows(const WatermarkConfig& config)
      : config_(config), geometry_(config.anchor == WatermarkAnchor::Geometry) {}

  // The frame, once planned; no frame leaves every triangle as it is.
  void SetPlan(const std::optional<watermark_impl::FramePlan>& plan);
  bool planned() const { return planned_; }
  // The next triangle is triangle `first` of the package.
  void Seek(uint64_t first) { next_ = first; }

  uint8_t NextRow(const IndexTriangle& t, const TriangleShape& shape) override;
  void PassPinned(const IndexTriangle&, const TriangleShape&) override { ++next_; }

 private:
  uint8_t KeystreamBit(uint64_t i);

  const WatermarkConfig& config_;
  bool geometry_;
  bool planned_ = false;
  std::optional<watermark_impl::FramePlan> plan_;
  std::vector<uint8_t> bits_;
  uint64_t rep_ = 1;
  uint64_t next_ = 0;
  std::vector<uint8_t> window_;
  uint64_t window_first_ = 0;
};

// Triangles past which the capacity rule looks at nothing, whatever it picks.
size_t CensusLimit(const WatermarkConfig& config);

// The frame the census plans for `config`; none for an empty payload or too
// few carriers.
std::optional<watermark_impl::FramePlan> PlanFromCensus(const CensusRows& census,
                                                        const WatermarkConfig& config);

}  // namespace ovelund_3mf::detail
