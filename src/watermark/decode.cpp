// Decoding a watermark frame from the rotation values read back from a package.
#include "watermark/decode.hpp"

#include <algorithm>
#include <optional>

#include "core/byte_order.hpp"
#include "core/crc32.hpp"
#include "watermark/frame.hpp"

namespace ovelund_3mf::detail {
namespace {

using watermark_impl::kFrameChecksumBytes;
using watermark_impl::kFrameHeaderBytes;
using watermark_impl::kFrameOverheadBytes;

// Frame bits read by majority vote over `rep` consecutive unmasked values;
// kNoVote values abstain.
class FrameReader {
 public:
  FrameReader(const std::vector<uint8_t>& bits, size_t rep) : bits_(bits), rep_(rep) {}

  // Frame byte `index` (its 8 bits, most significant first).
  uint8_t Byte(size_t index) const {
    uint8_t byte = 0;
    // The bit read first ends up highest, because each later one shifts it left.
    for (size_t b = 0; b < 8; ++b) byte = static_cast<uint8_t>((byte << 1) | Bit(8 * index + b));
    return byte;
  }

  std::vector<uint8_t> Bytes(size_t first, size_t count) const {
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = Byte(first + i);
    return out;
  }

 private:
  // 1 when more of its triangles say 1 than 0; positions past the end abstain.
  uint8_t Bit(size_t frame_bit) const {
    // For a position past the end `first` can exceed `last`; the loop then does not run and the
    // bit reads as 0.
    const size_t first = frame_bit * rep_;
    const size_t last = std::min(first + rep_, bits_.size());
    long votes = 0;
    for (size_t i = first; i < last; ++i) {
      if (bits_[i] != kNoVote) votes += bits_[i] ? 1 : -1;
    }
    // A tie reads as 0: the values 1, 0, kNoVote sum to no votes either way.
    return votes > 0 ? 1 : 0;
  }

  // A reference, not a copy: the bits must outlive the reader.
  const std::vector<uint8_t>& bits_;
  size_t rep_;
};

size_t RepetitionOfFlags(uint8_t flags) {
  // Bits 1 and 2 of the flags hold the code: flags 0x04 give code 2 and so repetition 5. Codes 0
  // and 3 both mean 1.
  switch ((flags >> 1) & 3) {
    case 1: return 3;
    case 2: return 5;
    default: return 1;
  }
}

}  // namespace

std::optional<size_t> FrameTriangles(const std::vector<uint8_t>& bits, size_t rep) {
  const FrameReader reader(bits, rep);
  const std::vector<uint8_t> header = reader.Bytes(0, kFrameHeaderBytes);
  if (!std::equal(kWmMagic.begin(), kWmMagic.end(), header.begin())) return std::nullopt;
  // The flags were themselves read at `rep`, so a frame written at another repetition is turned
  // down even if its magic happened to match.
  if (RepetitionOfFlags(header[4]) != rep) return std::nullopt;
  // The payload length is little-endian: bytes 0x2C, 0x01 mean 300.
  const size_t length = size_t{header[5]} | (size_t{header[6]} << 8);
  return (kFrameOverheadBytes + length) * 8 * rep;
}

std::optional<DecodedFrame> FrameAt(const std::vector<uint8_t>& bits, size_t rep) {
  // Must come before FrameTriangles, which needs a whole header; missing values would otherwise be
  // read as zero bits.
  if (bits.size() < 8 * kFrameHeaderBytes * rep) return std::nullopt;
  const std::optional<size_t> needed = FrameTriangles(bits, rep);
  // The length is only what the header claims. Comparing it with the values at hand keeps absent
  // triangles from being decoded as zeros and limits the payload allocated below.
  if (!needed || bits.size() < *needed) return std::nullopt;
  const FrameReader reader(bits, rep);
  const uint8_t flags = reader.Byte(4);
  // Undoes the arithmetic of FrameTriangles to get the payload length back; both divisions are
  // exact.
  const size_t length = *needed / rep / 8 - kFrameOverheadBytes;

  std::vector<uint8_t> payload = reader.Bytes(kFrameHeaderBytes, length);
  const std::vector<uint8_t> stored = reader.Bytes(kFrameHeaderBytes + length, kFrameChecksumBytes);
  const uint32_t checksum =
      UpdateCrc32(0, payload.data(), length);
  // The checksum covers the payload alone, not the flags or the length. It is voted bit by bit
  // like the rest of the frame, so a single wrong bit left after the vote rejects the frame.
  if (checksum != Load32(stored, 0)) return std::nullopt;
  return DecodedFrame{std::move(payload), (flags & watermark_impl::kFlagTruncated) != 0};
}

}  // namespace ovelund_3mf::detail
