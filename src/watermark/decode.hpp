// Decoding a watermark frame from the rotation values read back from a package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "watermark/frame.hpp"

namespace ovelund_3mf::detail {

// The longest frame any repetition can hold, in rotation values: decoding
// never looks at a value beyond it, so a reader may stop collecting there.
inline constexpr size_t kMaxFrameValues =
    5 * 8 * (watermark_impl::kFrameOverheadBytes + watermark_impl::kMaxFramePayload);

// A triangle that says nothing about its frame bit: it abstains from the vote.
inline constexpr uint8_t kNoVote = 2;

// A decoded frame's payload and truncated flag.
struct DecodedFrame {
  std::vector<uint8_t> payload;
  bool truncated = false;
};

// What the first 56 * `rep` unmasked bits (0, 1 or kNoVote) say of a frame at
// repetition `rep`: nothing when its magic or repetition flags do not match,
// else how many triangles the whole frame needs. `bits` holds at least those.
std::optional<size_t> FrameTriangles(const std::vector<uint8_t>& bits, size_t rep);

// The frame at repetition `rep` in unmasked bits (0, 1 or kNoVote), one per
// triangle, each frame bit voted over its `rep` triangles: nothing unless its
// magic, repetition flags, length and CRC-32 agree and `bits` holds all of it.
std::optional<DecodedFrame> FrameAt(const std::vector<uint8_t>& bits, size_t rep);

}  // namespace ovelund_3mf::detail
