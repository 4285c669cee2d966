// The watermark frame: layout, bit encoding and the capacity rule.
#include "watermark/frame.hpp"

#include <algorithm>

#include "core/byte_order.hpp"
#include "core/crc32.hpp"

namespace ovelund_3mf::detail::watermark_impl {
namespace {

// The most significant bit goes out first, so 0x4F is appended as 0, 1, 0, 0, 1, 1, 1, 1.
void AppendBits(uint8_t byte, std::vector<uint8_t>& bits) {
  for (int b = 7; b >= 0; --b) bits.push_back((byte >> b) & 1);
}


// Leading frame bits, up to `wanted`, whose `rep` triangles all exist and
// hold at least one carrier.
size_t CarriedFrameBits(const std::vector<uint8_t>& carriers, size_t rep, size_t wanted) {
  // The division drops an incomplete last group: 10 triangles at `rep` 3 give 3 groups, and the
  // tenth is unused.
  const size_t groups = std::min(wanted, carriers.size() / rep);
  for (size_t j = 0; j < groups; ++j) {
    const auto first = carriers.begin() + static_cast<std::ptrdiff_t>(j * rep);
    // A frame is an unbroken run of bits from triangle 0, so the first group without a carrier
    // ends the count, however many usable groups follow it.
    if (std::none_of(first, first + static_cast<std::ptrdiff_t>(rep), [](uint8_t c) { return c != 0; })) {
      return j;
    }
  }
  return groups;
}

}  // namespace

int RequestedRepetition(int repetition) {
  return (repetition == 1 || repetition == 3 || repetition == 5) ? repetition : 3;
}

uint8_t RowFlags(bool truncated, int repetition) {
  uint8_t flags = truncated ? kFlagTruncated : 0;
  if (repetition == 3) flags |= kFlagRepetition3;
  if (repetition == 5) flags |= kFlagRepetition5;
  return flags;
}

std::vector<uint8_t> FrameBytes(const uint8_t* payload, size_t length, uint8_t flags) {
  // The checksum covers the payload alone; the magic, flags and length are outside it.
  const uint32_t checksum = UpdateCrc32(0, payload, length);
  std::vector<uint8_t> bytes(kWmMagic.begin(), kWmMagic.end());
  bytes.reserve(kFrameOverheadBytes + length);
  bytes.push_back(flags);
  // The cast keeps the low 16 bits, which is why `length` must not exceed kMaxFramePayload: 65536
  // would be written as 0.
  Append16(bytes, static_cast<uint16_t>(length));
  bytes.insert(bytes.end(), payload, payload + length);
  Append32(bytes, checksum);
  return bytes;
}

std::vector<uint8_t> EncodeFrame(const uint8_t* payload, size_t length, bool truncated,
                                 int repetition) {
  std::vector<uint8_t> bits;
  bits.reserve(8 * (kFrameOverheadBytes + length));
  for (uint8_t byte : FrameBytes(payload, length, RowFlags(truncated, repetition))) AppendBits(byte, bits);
  return bits;
}

WatermarkFit FitOf(const std::optional<FramePlan>& plan, const WatermarkConfig& config) {
  WatermarkFit fit;
  fit.anchor = config.anchor;
  if (!plan || plan->length == 0) return fit;  // a frame without payload reads as none
  fit.embedded = true;
  fit.payload_bytes = plan->length;
  fit.truncated = plan->truncated;
  fit.repetition = plan->repetition;
  fit.spread = plan->spread;
  return fit;
}

bool HoldsWholeAt(const std::optional<FramePlan>& plan, size_t payload_size, int repetition) {
  // A payload over the limit counts as whole once kMaxFramePayload bytes are in, although such a
  // plan is marked truncated. A plan that fell back to repetition 1 when 3 was asked for does not
  // count.
  return plan && plan->length == std::min(payload_size, kMaxFramePayload) &&
         plan->repetition == RequestedRepetition(repetition);
}

std::optional<FramePlan> PlanFrame(size_t triangle_count, size_t payload_size, int repetition) {
  if (payload_size == 0) return std::nullopt;
  const int r = RequestedRepetition(repetition);
  const bool too_long = payload_size > kMaxFramePayload;
  const size_t n = too_long ? kMaxFramePayload : payload_size;
  const size_t need = 8 * n + kFrameOverheadBits;

  // A 5-byte payload needs 8 * 5 + 88 = 128 bits, so repetition 3 takes 384 triangles; with 383
  // the quotient is 127 and the next line tries repetition 1.
  if (triangle_count / static_cast<size_t>(r) >= need) return FramePlan{n, r, too_long};
  if (triangle_count >= need) return FramePlan{n, 1, too_long};
  if (triangle_count < kFrameOverheadBits) return std::nullopt;
  // Fewer than `need` triangles remain here, so the length is always below `n`. 100 triangles give
  // 12 - 11 = 1 byte; 88 give a frame with no payload, which FitOf reports as not embedded.
  return FramePlan{triangle_count / 8 - kFrameOverheadBytes, 1, true};
}

std::optional<FramePlan> PlanFrameOnCarriers(const std::vector<uint8_t>& carriers,
                                             size_t payload_size, int repetition) {
  if (payload_size == 0) return std::nullopt;
  const int r = RequestedRepetition(repetition);
  const bool too_long = payload_size > kMaxFramePayload;
  const size_t n = too_long ? kMaxFramePayload : payload_size;
  const size_t need = 8 * n + kFrameOverheadBits;

  if (CarriedFrameBits(carriers, static_cast<size_t>(r), need) >= need) {
    return FramePlan{n, r, too_long};
  }
  if (CarriedFrameBits(carriers, 1, need) >= need) return FramePlan{n, 1, too_long};
  std::optional<FramePlan> best;
  // A higher repetition can reach further than a lower one: if triangle 0 is no carrier,
  // repetition 1 carries nothing, while 3 can still use triangles 1 and 2. Going downwards with a
  // strict comparison leaves ties to the higher repetition.
  for (int rep : {5, 3, 1}) {
    const size_t bits = CarriedFrameBits(carriers, static_cast<size_t>(rep), need);
    if (bits < kFrameOverheadBits) continue;
    const size_t length = std::min(n, bits / 8 - kFrameOverheadBytes);
    // A repetition that was not asked for may still hold all `n` bytes, so truncation is judged
    // from the length.
    if (!best || length > best->length) best = FramePlan{length, rep, too_long || length < n};
  }
  return best;
}

}  // namespace ovelund_3mf::detail::watermark_impl
