// The watermark keystream: keyed pseudo-random bits, one per triangle.
#include "watermark/keystream.hpp"

#include <algorithm>

#include "core/sha256.hpp"

namespace ovelund_3mf::detail::watermark_impl {

std::vector<uint8_t> GenerateKeystream(const std::vector<uint8_t>& key, size_t length) {
  return GenerateKeystreamAt(key, 0, length);
}

std::vector<uint8_t> GenerateKeystreamAt(const std::vector<uint8_t>& key, size_t first,
                                         size_t length) {
  std::vector<uint8_t> bits(length, 0);
  // With zeros the XOR in FrameSearch leaves each vote as it was read.
  if (key.empty()) return bits;

  const HmacSha256 hmac(key);
  std::array<uint8_t, kWatermarkLabel.size() + 4> message;
  std::copy(kWatermarkLabel.begin(), kWatermarkLabel.end(), message.begin());
  uint8_t* counter_bytes = message.data() + kWatermarkLabel.size();

  constexpr size_t kBitsPerBlock = 256;
  const size_t end = first + length;
  // Starts at the block that contains `first`, so a window yields the same bits as the full
  // stream. For `first` = 300 that is bit 256, counter 1.
  for (size_t start = first - first % kBitsPerBlock; start < end; start += kBitsPerBlock) {
    const auto counter = static_cast<uint32_t>(start / kBitsPerBlock);
    for (int i = 0; i < 4; ++i) counter_bytes[i] = static_cast<uint8_t>(counter >> (8 * i));
    const Sha256Digest block = hmac.Mac(message);
    // Clips the first and last blocks to the window. Bit 300 is then j = 44: byte 5 of the block,
    // shifted right by 3, stored at index 0 when `first` is 300.
    for (size_t bit = std::max(start, first); bit < std::min(start + kBitsPerBlock, end); ++bit) {
      const size_t j = bit - start;
      bits[bit - first] = (block[j / 8] >> (7 - j % 8)) & 1;
    }
  }
  return bits;
}

}  // namespace ovelund_3mf::detail::watermark_impl
