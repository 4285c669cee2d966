// The watermark frame: layout, bit encoding and the capacity rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ovelund_3mf/write_options.hpp"

namespace ovelund_3mf::detail {

// The first four bytes of every frame.
inline constexpr std::array<uint8_t, 4> kWmMagic = {'O', 'V', 'W', 'M'};

}  // namespace ovelund_3mf::detail

namespace ovelund_3mf::detail::watermark_impl {

// Frame bytes: magic (4), flags (1), payload length (2, little-endian),
// payload (L), CRC-32 of the payload (4, little-endian).
inline constexpr size_t kFrameHeaderBytes = 7;
inline constexpr size_t kFrameChecksumBytes = 4;
inline constexpr size_t kFrameOverheadBytes = kFrameHeaderBytes + kFrameChecksumBytes;
inline constexpr size_t kFrameOverheadBits = 8 * kFrameOverheadBytes;

// The length field holds 16 bits, so a frame carries at most this many bytes.
inline constexpr size_t kMaxFramePayload = 0xFFFF;

// Flags byte.
inline constexpr uint8_t kFlagTruncated = 0x01;
inline constexpr uint8_t kFlagRepetition3 = 0x02;
inline constexpr uint8_t kFlagRepetition5 = 0x04;
// The frame is spread over the mesh under a Reed-Solomon code (spread_frame).
inline constexpr uint8_t kFlagSpread = 0x08;

// The frame's bytes, `flags` as given: the layout above.
std::vector<uint8_t> FrameBytes(const uint8_t* payload, size_t length, uint8_t flags);

// The repetition asked for: 1, 3 or 5; anything else counts as 3.
int RequestedRepetition(int repetition);

// The flags byte of a frame laid out in a row at `repetition`.
uint8_t RowFlags(bool truncated, int repetition);

// The frame of the first `length` bytes of `payload` as bits (one per byte,
// most significant first): 8 * (11 + length) of them. `repetition` only picks
// the flag bits (3 or 5; anything else sets neither). `length` is at most
// kMaxFramePayload.
std::vector<uint8_t> EncodeFrame(const uint8_t* payload, size_t length, bool truncated,
                                 int repetition);

// What the capacity rule fits into a document.
struct FramePlan {
  size_t length = 0;    // payload bytes in the frame
  int repetition = 1;   // consecutive triangles per frame bit: 1, 3 or 5
  bool truncated = false;
  bool spread = false;  // laid out by spread_frame rather than in a row
  size_t spread_triangles = 0;  // when spread: the triangles its layout shuffles
};

// What `plan` embeds of `config`'s payload, as the API reports it: a frame
// without payload bytes (too few triangles for one) embeds nothing.
WatermarkFit FitOf(const std::optional<FramePlan>& plan, const WatermarkConfig& config);

// Whether `plan` holds the whole payload (up to kMaxFramePayload) at the
// requested repetition (1, 3 or 5; anything else counts as 3).
bool HoldsWholeAt(const std::optional<FramePlan>& plan, size_t payload_size, int repetition);

// Fits a payload of `payload_size` bytes into `triangle_count` triangles with
// the requested repetition (1, 3 or 5; anything else counts as 3). Payloads
// longer than kMaxFramePayload are cut to it and marked truncated. Empty when
// fewer than kFrameOverheadBits triangles exist or the payload is empty.
std::optional<FramePlan> PlanFrame(size_t triangle_count, size_t payload_size, int repetition);

// The capacity rule when only some triangles can carry a bit (`carriers`: one
// byte per triangle, non-zero for a carrier). Frame bit j still lies on
// triangles j * rep to j * rep + rep - 1, and it fits when at least one of
// them is a carrier. The whole payload goes in at the requested repetition,
// else at repetition 1; else the longest frame that fits at any repetition
// (ties to the higher one), truncated. With every triangle a carrier this is
// PlanFrame.
std::optional<FramePlan> PlanFrameOnCarriers(const std::vector<uint8_t>& carriers,
                                             size_t payload_size, int repetition);

}  // namespace ovelund_3mf::detail::watermark_impl
