// Reed-Solomon encoding and correction of errors and erasures.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/reed_solomon.hpp"

namespace {

using namespace ovelund_3mf::detail;

std::vector<uint8_t> Codeword(std::mt19937& random, size_t data, size_t parity) {
  std::vector<uint8_t> block(data);
  for (uint8_t& b : block) b = static_cast<uint8_t>(random());
  AppendReedSolomonParity(block, parity);
  return block;
}

// `count` distinct positions of an `n`-byte block.
std::vector<size_t> Positions(std::mt19937& random, size_t n, size_t count) {
  std::vector<size_t> all(n);
  for (size_t i = 0; i < n; ++i) all[i] = i;
  std::shuffle(all.begin(), all.end(), random);
  all.resize(count);
  return all;
}

TEST(ReedSolomon, ParityMakesACodewordThatNeedsNoCorrection) {
  std::mt19937 random(1);
  for (size_t parity : {0, 1, 2, 16, 100}) {
    std::vector<uint8_t> block = Codeword(random, 255 - parity, parity);
    ASSERT_EQ(block.size(), 255u);
    const std::vector<uint8_t> sent = block;
    EXPECT_TRUE(CorrectReedSolomon(block, parity, {}));
    EXPECT_EQ(block, sent);
  }
}

// Every mix of erasures e and errors v with e + 2v <= parity is corrected,
// on blocks of several lengths, errors and erasures anywhere.
TEST(ReedSolomon, CorrectsErasuresAndErrorsWithinReach) {
  std::mt19937 random(7);
  struct Case { size_t n, parity; };
  for (const Case c : {Case{255, 32}, Case{40, 9}, Case{12, 5}, Case{255, 1}, Case{8, 8}}) {
    for (size_t erasures = 0; erasures <= c.parity; ++erasures) {
      const size_t errors = (c.parity - erasures) / 2;
      for (int trial = 0; trial < 4; ++trial) {
        const std::vector<uint8_t> sent = Codeword(random, c.n - c.parity, c.parity);
        std::vector<uint8_t> block = sent;
        const std::vector<size_t> hit = Positions(random, c.n, erasures + errors);
        for (size_t k = 0; k < hit.size(); ++k) {
          // Erased bytes may or may not have changed; errors always change.
          const uint8_t change = k < erasures ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(1 + random() % 255);
          block[hit[k]] ^= change;
        }
        const std::vector<size_t> erased(hit.begin(), hit.begin() + static_cast<std::ptrdiff_t>(erasures));
        ASSERT_TRUE(CorrectReedSolomon(block, c.parity, erased))
            << "n " << c.n << " parity " << c.parity << " erasures " << erasures << " errors " << errors;
        EXPECT_EQ(block, sent);
      }
    }
  }
}

// Past its reach a block is refused and left as it was, or (rarely) taken to
// another codeword; never to anything that is not one.
TEST(ReedSolomon, BeyondReachRefusesOrLandsOnACodeword) {
  std::mt19937 random(3);
  size_t refused = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const size_t parity = 10;
    const std::vector<uint8_t> sent = Codeword(random, 60, parity);
    std::vector<uint8_t> block = sent;
    for (size_t p : Positions(random, block.size(), 6)) block[p] ^= static_cast<uint8_t>(1 + random() % 255);
    const std::vector<uint8_t> damaged = block;
    if (!CorrectReedSolomon(block, parity, {})) {
      ++refused;
      EXPECT_EQ(block, damaged);
    } else {
      EXPECT_NE(block, sent);
      std::vector<uint8_t> again = block;
      EXPECT_TRUE(CorrectReedSolomon(again, parity, {}));
      EXPECT_EQ(again, block);
    }
  }
  EXPECT_GT(refused, 150u);
}

// A block whose check byte count is unknown: under the right count the
// leading bytes come out as sent, through errors and erasures, and a visit
// that stops ends the trials.
TEST(ReedSolomon, TriesEachParityCount) {
  std::mt19937 random(11);
  for (const size_t parity : {0, 6, 20, 90}) {
    const std::vector<uint8_t> sent = Codeword(random, 120 - parity, parity);
    std::vector<uint8_t> block = sent;
    const std::vector<size_t> hit = Positions(random, block.size(), parity / 2);
    for (size_t k = 0; k < hit.size(); ++k) block[hit[k]] ^= static_cast<uint8_t>(1 + random() % 255);
    const std::vector<size_t> erased(hit.begin(), hit.begin() + static_cast<std::ptrdiff_t>(hit.size() / 2));
    std::vector<size_t> tried;
    TryEachParity(block, erased, 0, 100, [&](size_t count, const auto& corrected) {
      tried.push_back(count);
      if (count != parity) return false;
      for (size_t i = 0; i < 8; ++i) EXPECT_EQ(corrected(i), sent[i]) << "parity " << parity << " byte " << i;
      return true;
    });
    ASSERT_FALSE(tried.empty());
    EXPECT_EQ(tried.back(), parity);
    EXPECT_TRUE(std::is_sorted(tried.begin(), tried.end()));
  }
}

TEST(ReedSolomon, RefusesMoreErasuresThanParityAndOverlongBlocks) {
  std::mt19937 random(5);
  std::vector<uint8_t> block = Codeword(random, 20, 4);
  const std::vector<size_t> five = {0, 1, 2, 3, 4};
  EXPECT_FALSE(CorrectReedSolomon(block, 4, five));
  std::vector<uint8_t> overlong(256, 0);
  overlong[3] = 1;
  EXPECT_FALSE(CorrectReedSolomon(overlong, 4, {}));
}

}  // namespace
