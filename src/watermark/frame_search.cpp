// The search for a frame in triangle readings as they arrive, under both anchorings.
#include "watermark/frame_search.hpp"

#include <algorithm>

#include "watermark/keystream.hpp"
#include "watermark/spread_frame.hpp"

namespace ovelund_3mf::detail {
namespace {

// A reordering of a triangle's three corners that a tool may have applied to
// every triangle: corner j as read was corner order[j] as written.
using CornerOrder = std::array<uint8_t, 3>;
constexpr std::array<CornerOrder, 6> kWrittenOrders = {{
    {0, 1, 2},  // as written
    {0, 2, 1},  // winding turned by swapping the last two corners
    {1, 0, 2},  // ... the first two
    {2, 1, 0},  // ... the first and the last
    {2, 0, 1},  // every corner list turned by one step: (a, b, c) read as (c, a, b)
    {1, 2, 0},  // ... by the other: (b, c, a)
}};

// The vote of a triangle whose anchor corner (the smallest index, or the
// corner its shape picks) is read at `position`, under `order`: the writer
// puts that corner first for 0 and last for 1; anything else, or no anchor,
// abstains.
uint8_t CornerVote(uint8_t position, const CornerOrder& order) {
  if (position == kNoAnchor) return kNoVote;
  const uint8_t written = order[position];
  return written == 0 ? 0 : written == 2 ? 1 : kNoVote;
}

// Where the smallest index is read, from the rotation read.
uint8_t SmallestIndexPosition(uint8_t rotation) { return static_cast<uint8_t>((3 - rotation) % 3); }

// The streams in the order they are tried: the index anchor as read (its
// rotation's low bit, as ever), the geometry anchor under every corner order,
// then the index anchor under every other corner order.
constexpr size_t kGeometryStreams = 1;
constexpr size_t kReorderedIndexStreams = kGeometryStreams + kWrittenOrders.size();
static_assert(kReorderedIndexStreams + kWrittenOrders.size() - 1 == FrameSearch::kStreams);

}  // namespace

FrameSearch::FrameSearch(const std::vector<uint8_t>& key) : key_(key) {
  for (size_t stream = 0; stream < kStreams; ++stream) {
    for (size_t rep : {1, 3, 5}) candidates_.push_back({stream, rep});
  }
}

void FrameSearch::Extend(const TriangleReadings& readings) {
  const size_t from = bits_[0].size();
  const size_t to = readings.size();
  if (to > keystream_.size()) {
    // Grown by doubling, each step generating only the new part.
    const size_t have = keystream_.size();
    const size_t want = std::min(kMaxFrameValues, std::max(to, 2 * have));
    const std::vector<uint8_t> more = watermark_impl::GenerateKeystreamAt(key_, have, want - have);
    keystream_.insert(keystream_.end(), more.begin(), more.end());
  }
  const auto unmask = [&](uint8_t vote, size_t i) {
    return vote == kNoVote ? kNoVote : static_cast<uint8_t>(vote ^ keystream_[i]);
  };
  for (size_t i = from; i < to; ++i) {
    if (readings.index_rotations[i] == kPinnedTriangle) {
      for (std::vector<uint8_t>& bits : bits_) bits.push_back(kNoVote);
      continue;
    }
    bits_[0].push_back(unmask(readings.index_rotations[i] & 1, i));
    for (size_t o = 0; o < kWrittenOrders.size(); ++o) {
      bits_[kGeometryStreams + o].push_back(unmask(CornerVote(readings.anchor_positions[i], kWrittenOrders[o]), i));
    }
    const uint8_t smallest = SmallestIndexPosition(readings.index_rotations[i]);
    for (size_t o = 1; o < kWrittenOrders.size(); ++o) {
      bits_[kReorderedIndexStreams + o - 1].push_back(unmask(CornerVote(smallest, kWrittenOrders[o]), i));
    }
  }
}

bool FrameSearch::Settle(size_t c, bool complete) {
  Candidate& candidate = candidates_[c];
  const std::vector<uint8_t>& bits = bits_[candidate.stream];
  const size_t values = bits.size();
  if (candidate.needed == 0) {
    if (values < 56 * candidate.rep) return candidate.failed = complete;
    const std::optional<size_t> needed = FrameTriangles(bits, candidate.rep);
    candidate.basis = 56 * candidate.rep;
    if (!needed) return candidate.failed = true;
    candidate.needed = *needed;
  }
  if (values < candidate.needed) return candidate.failed = complete;
  std::optional<DecodedFrame> frame = FrameAt(bits, candidate.rep);
  candidate.failed = true;
  candidate.basis = candidate.needed;
  if (!frame) return true;
  if (!frame->payload.empty()) {
    result_ = AnchoredFrame{std::move(*frame),
                            candidate.stream >= kGeometryStreams && candidate.stream < kReorderedIndexStreams
                                ? WatermarkAnchor::Geometry
                                : WatermarkAnchor::Index};
    return true;
  }
  for (Candidate& later : candidates_) {
    if (later.stream != candidate.stream || later.failed) continue;
    later.failed = true;
    later.basis = candidate.basis;
  }
  return true;
}

void FrameSearch::Truncate(size_t count) {
  if (settled_ || count >= bits_[0].size()) return;
  for (std::vector<uint8_t>& bits : bits_) bits.resize(count);
  for (Candidate& candidate : candidates_) {
    if (candidate.basis > count) candidate = {candidate.stream, candidate.rep};
  }
}

bool FrameSearch::Update(const TriangleReadings& readings, bool complete) {
  if (settled_) return true;
  Extend(readings);
  for (size_t c = 0; c < candidates_.size(); ++c) {
    if (candidates_[c].failed) continue;
    if (!Settle(c, complete)) return false;
    if (result_) return settled_ = true;
  }
  // No frame in a row: a spread frame needs every reading there will be.
  if (!complete && !readings.Full()) return false;
  SearchSpread();
  return settled_ = true;
}

void FrameSearch::SearchSpread() {
  const watermark_impl::SpreadLayout layout(key_, bits_[0].size());
  for (size_t o = 0; o < kWrittenOrders.size(); ++o) {
    std::optional<DecodedFrame> frame = watermark_impl::DecodeSpreadFrame(bits_[kGeometryStreams + o], layout);
    if (frame && !frame->payload.empty()) {
      result_ = AnchoredFrame{std::move(*frame), WatermarkAnchor::Geometry};
      return;
    }
  }
}

std::optional<AnchoredFrame> DecodeReadings(const std::vector<uint8_t>& key,
                                            const TriangleReadings& readings) {
  FrameSearch search(key);
  search.Update(readings, true);
  return search.Result();
}

void FillResult(std::optional<AnchoredFrame> decoded, WatermarkResult& result) {
  if (!decoded) return;
  result.has_l1_payload = true;
  result.payload_truncated = decoded->frame.truncated;
  result.payload = std::move(decoded->frame.payload);
  result.anchor = decoded->anchor;
}

}  // namespace ovelund_3mf::detail
