// SHA-256 and HMAC-SHA-256: the hash behind the watermark keystream and derived UUIDs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ovelund_3mf::detail {

using Sha256Digest = std::array<uint8_t, 32>;

// Incremental SHA-256 (FIPS 180-4). Copyable, so a state that has absorbed a
// common prefix can be reused for several messages.
class SHA256 {
 public:
  // Absorbs `size` bytes; any split of a message gives the same digest.
  void Update(const uint8_t* data, size_t size);
  // Applies the compression function to one 64-byte block.
  void Compress(const uint8_t* block);
  // Pads the message and returns its digest. The object is spent afterwards.
  Sha256Digest Final();

 private:
  std::array<uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint64_t total_ = 0;
  std::array<uint8_t, 64> buffer_{};
  uint64_t buffer_length_ = 0;
};

// SHA-256 of a whole message.
Sha256Digest Sha256Of(std::span<const uint8_t> message);

// HMAC-SHA-256 with one key, prepared once for many messages: the states after
// the inner and outer padded key blocks are kept.
class HmacSha256 {
 public:
  // Keys longer than the 64-byte block are hashed first.
  explicit HmacSha256(std::span<const uint8_t> key);
  Sha256Digest Mac(std::span<const uint8_t> message) const;

 private:
  SHA256 inner_;
  SHA256 outer_;
};

}  // namespace ovelund_3mf::detail
