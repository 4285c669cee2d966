// The search for a frame in triangle readings as they arrive, under both anchorings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ovelund_3mf/watermark.hpp"
#include "ovelund_3mf/write_options.hpp"
#include "watermark/decode.hpp"
#include "watermark/triangle_readings.hpp"

namespace ovelund_3mf::detail {

// A frame and the anchoring it decoded under.
struct AnchoredFrame {
  DecodedFrame frame;
  WatermarkAnchor anchor = WatermarkAnchor::Index;
};

// Looks for a frame in readings as they arrive, and says as soon as more
// readings cannot change the answer (every frame starts at the first
// triangle, and its header tells how many it spans). Tries the index
// anchoring as read first, then the geometry anchoring, then the index
// anchoring again: each with the corners as read, and as a tool that
// reordered every triangle's corners alike left them (a winding turned by
// swapping two corners, or the corner list turned by one step either way);
// in each, repetitions 1, 3 and 5. Within one reading the first frame whose
// checksum agrees ends the search of that reading; it counts only with a
// payload. Without a frame in a row, the geometry anchoring's six readings
// are searched for a spread frame once every reading is in.
class FrameSearch {
 public:
  // The index anchor as read; the geometry anchor under six corner orders;
  // the index anchor under the five other orders.
  static constexpr size_t kStreams = 12;

  explicit FrameSearch(const std::vector<uint8_t>& key);

  // Takes the readings added since the last call (`readings` only grows);
  // `complete`: there are no more. True once the answer is settled.
  bool Update(const TriangleReadings& readings, bool complete);
  // The frame found, once settled.
  std::optional<AnchoredFrame> Result() const { return result_; }
  // The readings were cut back to `count` (a damaged part dropped) before
  // the search settled: what was decided from the dropped ones is undone.
  void Truncate(size_t count);

 private:
  struct Candidate {
    size_t stream;
    size_t rep;
    size_t needed = 0;  // triangles the frame spans, once its header is read
    bool failed = false;
    size_t basis = 0;   // readings the state above was decided from
  };

  void Extend(const TriangleReadings& readings);
  // Whether candidate `c` is settled; its stream's later candidates fail when
  // it decodes a frame without payload.
  bool Settle(size_t c, bool complete);
  void SearchSpread();

  std::vector<uint8_t> key_;
  std::vector<uint8_t> keystream_;
  std::array<std::vector<uint8_t>, kStreams> bits_;  // unmasked votes per stream
  std::vector<Candidate> candidates_;
  std::optional<AnchoredFrame> result_;
  bool settled_ = false;
};

// Every reading at once: the answer of a FrameSearch fed all of them.
std::optional<AnchoredFrame> DecodeReadings(const std::vector<uint8_t>& key,
                                            const TriangleReadings& readings);

// Sets the L1 fields of `result` from a decoded frame (none: left as they are).
void FillResult(std::optional<AnchoredFrame> decoded, WatermarkResult& result);

}  // namespace ovelund_3mf::detail
