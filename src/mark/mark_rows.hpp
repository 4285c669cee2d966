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

// First pass: counts triangles, and notes which of the first
// `limit` of them can carry a bit: those a frame in a row can reach, and when the geometry is
// followed and no such frame holds the whole payload, those a spread frame
// covers. When it stops at the limit, it is satisfied there: the reading of
// the part ends.
class CensusRows final : public TriangleRowSource {
 public:
  explicit CensusRows(const WatermarkConfig& config);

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
    if (carriers.size() < limit_) carriers.push_back(carrier ? 1 : 0);
    ++count;
    if (count == limit_) ReachedLimit();
    satisfied_ = stop_at_limit_ && Complete();
  }
  void ReachedLimit();

  const WatermarkConfig& config_;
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
  const std::optional<watermark_impl::FramePlan>& plan() const { return plan_; }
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
  std::vector<uint8_t> bits_;  // the frame's bits in a row, or each triangle's when spread
  uint64_t rep_ = 1;
  uint64_t next_ = 0;
  std::vector<uint8_t> window_;
  uint64_t window_first_ = 0;
};

// Triangles past which a frame in a row reaches none, whatever it picks; 0
// for an empty payload.
size_t CensusLimit(const WatermarkConfig& config);

// The frame the census plans for `config`; none for an empty payload or too
// few carriers.
std::optional<watermark_impl::FramePlan> PlanFromCensus(const CensusRows& census,
                                                        const WatermarkConfig& config);

}  // namespace ovelund_3mf::detail
