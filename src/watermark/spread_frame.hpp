// Frames spread over the whole mesh under a Reed-Solomon code: the geometry anchor's layout when its carriers do not lie in a row.
//
// The frame's bytes are cut into Reed-Solomon blocks of at most 255 coded
// bytes (block 0 holds at least the 7 header bytes; the data, and so the
// parity, is shared out evenly); every coded bit lies on kSpreadCopies
// triangles picked by a keyed shuffle of all triangles. A triangle that
// cannot carry a bit then costs at most a vote, and a coded byte whose votes
// cancel is an erasure the code restores. The frame needs the number of
// triangles read, not where the first cluster of non-carriers falls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/even_split.hpp"
#include "watermark/decode.hpp"
#include "watermark/frame.hpp"

namespace ovelund_3mf::detail::watermark_impl {

// Triangles per coded bit, and per coded byte.
inline constexpr size_t kSpreadCopies = 3;
inline constexpr size_t kSpreadByteTriangles = 8 * kSpreadCopies;
// The flags of a spread frame (kFlagTruncated aside).
inline constexpr uint8_t kSpreadFlags = kFlagSpread | kFlagRepetition3;

// Which triangles carry which coded bit, among the first kMaxFrameValues
// triangles of a mesh (the rest carry none).
class SpreadLayout {
 public:
  SpreadLayout(const std::vector<uint8_t>& key, size_t triangles);

  size_t triangles() const { return triangles_; }
  size_t coded_bytes() const { return triangles_ / kSpreadByteTriangles; }
  size_t blocks() const { return (coded_bytes() + 254) / 255; }
  // Coded bytes of Reed-Solomon block `b`.
  IndexRange BlockBytes(size_t b) const { return EvenSplit(coded_bytes(), blocks(), b); }
  // The triangle of copy `copy` of coded bit `bit`.
  uint32_t TriangleOf(size_t bit, size_t copy) const { return shuffle_[copy * 8 * coded_bytes() + bit]; }

 private:
  size_t triangles_;
  std::vector<uint32_t> shuffle_;  // the first kSpreadCopies * 8 * coded_bytes() of a keyed shuffle
};

// Frame bytes of Reed-Solomon block `b` of `blocks`, for a frame of
// `frame_bytes` bytes: an even split when block 0 gets the whole header so,
// else block 0 the header and an even share of the rest.
IndexRange BlockData(size_t frame_bytes, size_t blocks, size_t b);

// The longest payload, up to `payload_size` bytes (cut to kMaxFramePayload),
// whose spread frame the code restores even when no triangle but the
// `carriers` (one byte per triangle, non-zero for a carrier) is read; none
// when not even one byte fits.
std::optional<FramePlan> PlanSpreadFrame(const std::vector<uint8_t>& carriers, const SpreadLayout& layout,
                                         size_t payload_size);

// The geometry anchor's capacity rule over every triangle's carrier flag: the frame
// in a row (PlanFrameOnCarriers) when it fits whole at the requested
// repetition, as ever; else spread when the whole payload fits so; else in a
// row at repetition 1; else the longest truncated frame of the two layouts
// (ties to the row).
std::optional<FramePlan> PlanGeometryFrame(const std::vector<uint8_t>& carriers, const std::vector<uint8_t>& key,
                                           size_t payload_size, int repetition);

// The frame bit of each triangle of the layout (0 for triangles that carry
// none): the stream the keystream is laid over.
std::vector<uint8_t> SpreadFrameBits(const uint8_t* payload, const FramePlan& plan, const SpreadLayout& layout);

// The spread frame in unmasked votes (0, 1 or kNoVote, one per triangle, at
// least layout.triangles() of them), restored by the code: nothing unless a
// header, every block and the CRC-32 agree.
std::optional<DecodedFrame> DecodeSpreadFrame(const std::vector<uint8_t>& votes, const SpreadLayout& layout);

}  // namespace ovelund_3mf::detail::watermark_impl
