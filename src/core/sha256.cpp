// SHA-256 and HMAC-SHA-256: the hash behind the watermark keystream and derived UUIDs.
#include "core/sha256.hpp"

#include <algorithm>

namespace ovelund_3mf::detail {
namespace {

// Computes SHA-256 digests incrementally and builds HMAC on top of them. Update gathers input into
// a 64-byte buffer and hands each full block to Compress, which folds it into the running state;
// Final pads through Update itself and then reads the state out. HmacSha256 absorbs its two key
// pads once, and each Mac continues from copies of those states.
constexpr uint32_t RotateRight(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Assembling by shifts gives the same value on any host byte order. Each byte is widened first,
// since shifting a promoted int by 24 could reach the sign bit.
uint32_t LoadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void StoreBigEndian32(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

// The buffer is never left full between calls, so `take` is at least 1 and the loop advances. From
// an empty buffer, 100 bytes compress one block and leave 36 waiting.
void SHA256::Update(const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t take = std::min<size_t>(size, 64 - buffer_length_);
    std::copy_n(data, take, buffer_.data() + buffer_length_);
    total_ += take;
    buffer_length_ += take;
    data += take;
    size -= take;
    if (buffer_length_ == 64) {
      Compress(buffer_.data());
      buffer_length_ = 0;
    }
  }
}

void SHA256::Compress(const uint8_t* block) {
  static constexpr std::array<uint32_t, 64> kRoundConstants = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};

  // The 16 words of the block are stretched to 64, one per round, each later word mixing four
  // earlier ones. Sums wrap modulo 2^32, as the algorithm requires.
  std::array<uint32_t, 64> w;
  for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian32(block + 4 * t);
  for (int t = 16; t < 64; ++t) {
    const uint32_t s0 = RotateRight(w[t - 15], 7) ^ RotateRight(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const uint32_t s1 = RotateRight(w[t - 2], 17) ^ RotateRight(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }

  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int t = 0; t < 64; ++t) {
    const uint32_t sum1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
    const uint32_t choose = (e & f) ^ (~e & g);
    const uint32_t t1 = h + sum1 + choose + kRoundConstants[t] + w[t];
    const uint32_t sum0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
    const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = sum0 + majority;
    // The shift runs from h down so that each variable takes its neighbour's old value; `e` must
    // use `d` before `d` is replaced.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The rounds worked on copies; adding them to the previous state chains this block to those
  // before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

Sha256Digest SHA256::Final() {
  // Taken before padding, because Update also counts the padding bytes in `total_`.
  const uint64_t bit_length = total_ * 8;
  const uint8_t marker = 0x80;
  Update(&marker, 1);
  // Zeros run until 8 bytes of a block remain for the length. A 3-byte message takes the marker
  // and 52 zeros; a 60-byte one has no room left, so 3 zeros finish its block and 56 more start
  // another.
  const uint8_t zero = 0;
  while (buffer_length_ != 56) Update(&zero, 1);
  uint8_t length_bytes[8];
  for (int i = 0; i < 8; ++i) length_bytes[i] = static_cast<uint8_t>(bit_length >> (56 - 8 * i));
  // These 8 bytes fill the block, so Update compresses it and the state is final before it is read
  // below.
  Update(length_bytes, 8);

  Sha256Digest digest;
  for (int i = 0; i < 8; ++i) StoreBigEndian32(state_[i], digest.data() + 4 * i);
  return digest;
}

Sha256Digest Sha256Of(std::span<const uint8_t> message) {
  SHA256 hash;
  hash.Update(message.data(), message.size());
  return hash.Final();
}

HmacSha256::HmacSha256(std::span<const uint8_t> key) {
  // Shorter keys stay padded with zeros to the block size; a key of exactly 64 bytes is used as it
  // is.
  std::array<uint8_t, 64> block{};
  if (key.size() > block.size()) {
    const Sha256Digest hashed = Sha256Of(key);
    std::copy(hashed.begin(), hashed.end(), block.begin());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::array<uint8_t, 64> inner_pad;
  std::array<uint8_t, 64> outer_pad;
  for (size_t i = 0; i < block.size(); ++i) {
    inner_pad[i] = block[i] ^ 0x36;
    outer_pad[i] = block[i] ^ 0x5c;
  }
  // Each pad is one whole block, so it is compressed at once and the saved states have empty
  // buffers.
  inner_.Update(inner_pad.data(), inner_pad.size());
  outer_.Update(outer_pad.data(), outer_pad.size());
}

Sha256Digest HmacSha256::Mac(std::span<const uint8_t> message) const {
  // Final spends the object it is called on, so work happens on copies and the prepared states
  // remain usable for the next message.
  SHA256 inner = inner_;
  inner.Update(message.data(), message.size());
  const Sha256Digest inner_digest = inner.Final();
  SHA256 outer = outer_;
  outer.Update(inner_digest.data(), inner_digest.size());
  return outer.Final();
}

}  // namespace ovelund_3mf::detail
