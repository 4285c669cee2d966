// Tests of the watermark keystream: known answers, prefixes, key handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "watermark/keystream.hpp"

namespace ovelund_3mf::detail::watermark_impl {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The bits of a hex string, most significant first, one per element.
std::vector<uint8_t> BitsOfHex(std::string_view hex) {
  // Lowercase digits only: 'c' gives 12 and pushes 1, 1, 0, 0, while an uppercase letter would
  // come out negative.
  std::vector<uint8_t> bits;
  for (char c : hex) {
    const int nibble = c <= '9' ? c - '0' : c - 'a' + 10;
    for (int b = 3; b >= 0; --b) bits.push_back((nibble >> b) & 1);
  }
  return bits;
}

// `n` must not exceed `v.size()`, or the end iterator runs past the vector.
std::vector<uint8_t> Prefix(const std::vector<uint8_t>& v, size_t n) {
  return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)};
}

TEST(Keystream, EmptyKeyGivesZerosAndLengthZeroGivesNothing) {
  // XOR with zeros changes nothing, so under an empty key the frame bits stand unmasked in the
  // stream.
  for (size_t length : {0u, 1u, 300u}) {
    EXPECT_EQ(GenerateKeystream({}, length), std::vector<uint8_t>(length, 0)) << length;
  }
  EXPECT_TRUE(GenerateKeystream(Bytes("k"), 0).empty());
}

// Expected blocks are HMAC-SHA-256(key, label + counter) from an independent
// implementation (Python hmac), with label "ovelund-3mf-wm-v1".
TEST(Keystream, KnownAnswerAcrossABlockBoundary) {
  const std::vector<uint8_t> stream = GenerateKeystream(Bytes("secret key"), 300);
  // Must stop the test on a short stream: the slices below reach to element 256 and beyond.
  ASSERT_EQ(stream.size(), 300u);
  const std::vector<uint8_t> block0 =
      BitsOfHex("9946f180c4d1c92b1de373680ad06fee58f685ea0d9855b2d445a2b94a0475be");
  const std::vector<uint8_t> block1 =
      BitsOfHex("d3ea429e205044cde0fea4ed0f556e790ca8fb8566392402584270478f8498d2");
  EXPECT_EQ(Prefix(stream, 256), block0);
  // 300 - 256 leaves 44 bits of the second block, so the stream ends in the middle of a byte.
  EXPECT_EQ(std::vector<uint8_t>(stream.begin() + 256, stream.end()), Prefix(block1, 44));
}

TEST(Keystream, ShorterStreamIsPrefixOfLonger) {
  const std::vector<uint8_t> key = Bytes("prefix");
  const std::vector<uint8_t> longest = GenerateKeystream(key, 5000);
  EXPECT_TRUE(std::all_of(longest.begin(), longest.end(), [](uint8_t b) { return b <= 1; }));
  // An all-zero stream would pass every prefix comparison below, so at least one 1 is required.
  EXPECT_NE(std::count(longest.begin(), longest.end(), 1), 0);
  // 255, 256 and 257 lie around the edge of the first 256-bit block.
  for (size_t length : {1u, 7u, 255u, 256u, 257u, 4999u}) {
    EXPECT_EQ(GenerateKeystream(key, length), Prefix(longest, length)) << length;
  }
}

TEST(Keystream, KeysUpToTheBlockSizeAreUsedDirectlyLongerOnesHashed) {
  // HMAC-SHA-256 pads a key of up to 64 bytes with zeros and replaces a longer one by its hash, so
  // 64 and 65 bytes take different paths.
  std::vector<uint8_t> key64(64);
  for (size_t i = 0; i < key64.size(); ++i) key64[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> key65 = key64;
  key65.push_back(64);
  EXPECT_EQ(GenerateKeystream(key64, 64), BitsOfHex("ee7f7b9dac7c89bf"));
  EXPECT_EQ(GenerateKeystream(key65, 64), BitsOfHex("062e2653157d079e"));

  std::vector<uint8_t> other65 = key65;
  // Only the 65th byte differs (64 becomes 65); cutting keys to 64 bytes would make both streams
  // equal.
  other65.back() ^= 1;
  EXPECT_NE(GenerateKeystream(key65, 256), GenerateKeystream(other65, 256));
}

}  // namespace
}  // namespace ovelund_3mf::detail::watermark_impl
