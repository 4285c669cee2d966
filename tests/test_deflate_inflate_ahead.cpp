// Inflating on a thread ahead of the reader: the same bytes and verdict as inflating in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crc32.hpp"
#include "deflate/inflate_ahead.hpp"
#include "deflate/raw_inflate.hpp"
#include "watermark_fixtures.hpp"

namespace {

using namespace ovelund_3mf::detail;
using watermark_test::RawDeflate;

// Several pieces' worth of model-like text.
std::string ModelText() {
  std::string text;
  uint32_t state = 7;
  while (text.size() < (size_t{3} << 20) + 12345) {
    state = state * 1103515245u + 12345u;
    text += "<triangle v1=\"" + std::to_string(state % 100000) + "\" v2=\"" +
            std::to_string((state >> 7) % 100000) + "\" v3=\"" + std::to_string(state >> 15) + "\"/>\n";
  }
  return text;
}

struct Case {
  const char* name;
  void (*damage)(std::vector<uint8_t>& compressed, uint64_t& expected_size);
};

const Case kCases[] = {
    {"whole", [](std::vector<uint8_t>&, uint64_t&) {}},
    {"declared_longer", [](std::vector<uint8_t>&, uint64_t& size) { ++size; }},
    {"declared_shorter", [](std::vector<uint8_t>&, uint64_t& size) { size -= 1000; }},
    {"cut_short", [](std::vector<uint8_t>& data, uint64_t&) { data.resize(data.size() / 2); }},
    {"damaged", [](std::vector<uint8_t>& data, uint64_t&) {
       for (size_t i = data.size() / 3; i < data.size() / 3 + 64; ++i) data[i] ^= 0x5A;
     }},
};

class InflateAheadCases : public ::testing::TestWithParam<Case> {};

// The pieces, the verdict and the CRC-32 are those of RawInflater on the
// same stream, whole or damaged.
TEST_P(InflateAheadCases, MatchInflatingInPlace) {
  const std::string text = ModelText();
  std::vector<uint8_t> compressed = RawDeflate(text);
  uint64_t expected_size = text.size();
  GetParam().damage(compressed, expected_size);

  std::string in_place;
  RawInflater inflater;
  const bool in_place_complete = inflater.Inflate(compressed, expected_size, [&](std::span<const uint8_t> piece) {
    in_place.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  });

  std::string ahead_text;
  InflateAhead ahead(compressed, expected_size);
  for (auto piece = ahead.Next(); !piece.empty(); piece = ahead.Next()) {
    ahead_text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  }
  EXPECT_EQ(ahead.complete(), in_place_complete);
  EXPECT_EQ(ahead_text, in_place);
  EXPECT_EQ(ahead.crc(), UpdateCrc32(0, ahead_text.data(), ahead_text.size()));
  if (std::string_view(GetParam().name) == "whole") {
    EXPECT_TRUE(ahead.complete());
    EXPECT_EQ(ahead_text, text);
  } else {
    EXPECT_FALSE(ahead.complete() && ahead.crc() == UpdateCrc32(0, text.data(), text.size()));
  }
  EXPECT_TRUE(ahead.Next().empty());  // stays at the end
}

INSTANTIATE_TEST_SUITE_P(Streams, InflateAheadCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that stops early leaves the thread to be stopped, wherever it is.
TEST(InflateAhead, StopsWhenTheReaderLeavesEarly) {
  const std::string text = ModelText();
  const std::vector<uint8_t> compressed = RawDeflate(text);
  for (int taken = 0; taken < 3; ++taken) {
    InflateAhead ahead(compressed, text.size());
    for (int i = 0; i < taken; ++i) EXPECT_FALSE(ahead.Next().empty());
  }
}

}  // namespace
