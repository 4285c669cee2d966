// Tests of the raw inflater: output held to the declared size, and input
// counted within what it was given.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "deflate/raw_inflate.hpp"
#include "watermark_fixtures.hpp"

namespace ovelund_3mf::detail {
namespace {

TEST(InflateRaw, OutputMustMatchTheExpectedSize) {
  const std::string text(700'000, 'q');
  const std::vector<uint8_t> compressed = watermark_test::RawDeflate(text);
  std::string out;
  const InflateSink sink = [&](std::span<const uint8_t> piece) { out.append(piece.begin(), piece.end()); };
  EXPECT_TRUE(InflateRaw(compressed, text.size(), sink));
  EXPECT_EQ(out, text);
  // More output than declared: stopped once past the declared size.
  out.clear();
  EXPECT_FALSE(InflateRaw(compressed, 1000, sink));
  EXPECT_LT(out.size(), text.size());
  EXPECT_FALSE(InflateRaw(compressed, text.size() + 1, sink));
  EXPECT_FALSE(InflateRaw(std::span(compressed).first(compressed.size() / 2), text.size(), sink));
  EXPECT_FALSE(InflateRaw({}, 0, sink));
  const std::vector<uint8_t> junk(100, 0xFF);
  EXPECT_FALSE(InflateRaw(junk, 100, sink));
}

// A damaged stream on which the inflater hands back more read-ahead input
// than it took (found by the fuzzer): the input counted as read stays within
// what was given, so the byte budget of detection cannot wrap.
TEST(RawInflater, NeverCountsMoreInputThanGiven) {
  const std::vector<uint8_t> damaged = {
      0xB3, 0x29, 0x29, 0xCA, 0x4C, 0xCC, 0x4B, 0xCF, 0x49, 0x55, 0x28, 0x33, 0xB4, 0x55, 0x32, 0x54, 0x52,
      0x22, 0x32, 0x22, 0x20, 0x6E, 0x61, 0x6D, 0x65, 0x3D, 0x22, 0x6D, 0x22, 0x20, 0x74, 0x79, 0x70};
  RawInflater inflater;
  EXPECT_FALSE(inflater.Inflate(damaged, 33, [](std::span<const uint8_t>) {}));
  EXPECT_LE(inflater.consumed(), damaged.size());
}

}  // namespace
}  // namespace ovelund_3mf::detail
