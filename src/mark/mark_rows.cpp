// The row sources of marking: the census that plans the frame, and the rows that write it.
#include "mark/mark_rows.hpp"

#include <algorithm>

#include "format/geometry_anchor.hpp"
#include "format/triangle_rotation.hpp"
#include "watermark/keystream.hpp"
#include "watermark/spread_frame.hpp"

namespace ovelund_3mf::detail {
namespace {

// Keystream values are made this many at a time, so rows asked for in sequence mostly read from
// memory.
constexpr size_t kKeystreamWindow = 64 * 1024;

}  // namespace

CensusRows::CensusRows(const WatermarkConfig& config)
    : config_(config), geometry_(config.anchor == WatermarkAnchor::Geometry), limit_(CensusLimit(config)) {}

// With the geometry anchor, a frame that would not fit whole on the carriers seen so far raises
// the limit to kMaxFrameValues. The guard then returns at once, so it is raised at most once.
void CensusRows::ReachedLimit() {
  if (!geometry_ || limit_ >= kMaxFrameValues) return;
  const auto row = watermark_impl::PlanFrameOnCarriers(carriers, config_.payload.size(), config_.repetition);
  if (!watermark_impl::HoldsWholeAt(row, config_.payload.size(), config_.repetition)) limit_ = kMaxFrameValues;
}

void MarkRows::SetPlan(const std::optional<watermark_impl::FramePlan>& plan) {
  // Set even for an empty plan, which is a decision too: NextRow then gives row 0 for each
  // triangle.
  planned_ = true;
  plan_ = plan;
  if (!plan_) return;
  if (plan_->spread) {
    const watermark_impl::SpreadLayout layout(config_.key, plan_->spread_triangles);
    bits_ = watermark_impl::SpreadFrameBits(config_.payload.data(), *plan_, layout);
    rep_ = 1;
    return;
  }
  bits_ = watermark_impl::EncodeFrame(config_.payload.data(), plan_->length, plan_->truncated,
                                      plan_->repetition);
  rep_ = static_cast<uint64_t>(plan_->repetition);
}

uint8_t MarkRows::NextRow(const IndexTriangle& t, const TriangleShape& shape) {
  const uint64_t i = next_++;
  if (!plan_) return 0;
  uint8_t bit = KeystreamBit(i);
  // With rep_ 3 and 100 frame bits, triangles 0 to 2 carry bit 0 and triangle 299 carries bit 99;
  // from 300 on the keystream bit goes out alone.
  if (i < rep_ * bits_.size()) bit ^= bits_[i / rep_];
  if (geometry_) {
    return plan_->spread ? SpreadRow(CornersWithinDrift(shape), bit) : AnchoredRow(shape.AnchorCorner(0), bit);
  }
  // Indices (7, 3, 5) start at corner 1, so bit 0 writes 3 5 7 and bit 1 writes 5 7 3.
  return RowFrom(CanonicalRotationStart(t.v1, t.v2, t.v3), bit);
}

uint8_t MarkRows::KeystreamBit(uint64_t i) {
  // A jump either way, or a still empty window, refills from i itself.
  if (i < window_first_ || i >= window_first_ + window_.size()) {
    window_first_ = i;
    window_ = watermark_impl::GenerateKeystreamAt(config_.key, i, kKeystreamWindow);
  }
  return window_[i - window_first_];
}

// Five times the bits of one frame, its payload capped at kMaxFramePayload; 0 means there is
// nothing to embed.
size_t CensusLimit(const WatermarkConfig& config) {
  if (config.payload.empty()) return 0;
  const size_t length = std::min(config.payload.size(), watermark_impl::kMaxFramePayload);
  return 5 * (8 * length + watermark_impl::kFrameOverheadBits);
}

std::optional<watermark_impl::FramePlan> PlanFromCensus(const CensusRows& census, const WatermarkConfig& config) {
  if (CensusLimit(config) == 0) return std::nullopt;
  if (config.anchor == WatermarkAnchor::Geometry) {
    return watermark_impl::PlanGeometryFrame(census.carriers, config.key, config.payload.size(), config.repetition);
  }
  if (census.pinned()) {
    return watermark_impl::PlanFrameOnCarriers(census.carriers, config.payload.size(), config.repetition);
  }
  return watermark_impl::PlanFrame(static_cast<size_t>(census.count), config.payload.size(),
                                   config.repetition);
}

}  // namespace ovelund_3mf::detail
