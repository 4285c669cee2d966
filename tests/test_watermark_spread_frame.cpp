// Spread frames: capacity that follows the carriers wherever they lie, and decoding through erasures.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "watermark/decode.hpp"
#include "watermark/spread_frame.hpp"

namespace {

using namespace ovelund_3mf::detail;
using namespace ovelund_3mf::detail::watermark_impl;

const std::vector<uint8_t> kKey = {'s', 'p', 'r', 'e', 'a', 'd'};

// Where the non-carriers of a mesh lie: 1 marks a carrier.
struct Placement {
  const char* name;
  std::function<std::vector<uint8_t>(size_t triangles, size_t non_carriers)> carriers;
};

std::vector<Placement> Placements() {
  const auto run_at = [](double where) {
    return [where](size_t n, size_t off) {
      std::vector<uint8_t> c(n, 1);
      const auto first = static_cast<size_t>(where * static_cast<double>(n - off));
      std::fill(c.begin() + static_cast<std::ptrdiff_t>(first), c.begin() + static_cast<std::ptrdiff_t>(first + off), 0);
      return c;
    };
  };
  return {
      {"one run at the start", run_at(0.0)},
      {"one run in the middle", run_at(0.5)},
      {"one run at the end", run_at(1.0)},
      {"every fifth triangle",
       [](size_t n, size_t off) {
         std::vector<uint8_t> c(n, 1);
         for (size_t i = 0; i < n && off > 0; i += n / off, --off) c[i] = 0;
         return c;
       }},
      {"runs of 40 all over",
       [](size_t n, size_t off) {
         std::vector<uint8_t> c(n, 1);
         const size_t runs = off / 40, stride = n / std::max<size_t>(runs, 1);
         for (size_t r = 0; r < runs; ++r) std::fill_n(c.begin() + static_cast<std::ptrdiff_t>(r * stride), 40, 0);
         return c;
       }},
      {"strewn at random",
       [](size_t n, size_t off) {
         std::vector<uint8_t> c(n, 1);
         std::vector<size_t> all(n);
         for (size_t i = 0; i < n; ++i) all[i] = i;
         std::shuffle(all.begin(), all.end(), std::mt19937(9));
         for (size_t i = 0; i < off; ++i) c[all[i]] = 0;
         return c;
       }},
  };
}

// Reads back what a writer wrote: carriers vote their bit, the others
// `other` (their bit, nothing, or a coin toss of the two).
enum class Others { Right, Silent, RightOrSilent };

std::vector<uint8_t> Reading(const std::vector<uint8_t>& bits, const std::vector<uint8_t>& carriers, Others others) {
  std::mt19937 random(4);
  std::vector<uint8_t> votes(bits);
  for (size_t i = 0; i < votes.size(); ++i) {
    if (carriers[i] || others == Others::Right) continue;
    if (others == Others::Silent || random() % 2) votes[i] = kNoVote;
  }
  return votes;
}

// With at least 80 % carriers, carriers / 24 - 11 bytes fit whole at
// repetition 3 wherever the others lie, and decode even when none but the
// carriers is read.
TEST(SpreadFrame, HoldsCarriersOver24Minus11BytesWhereverTheOthersLie) {
  for (const size_t triangles : {5'120, 24'000, 250'000}) {
    for (const double share : {0.8, 0.9, 0.99}) {
      const auto non_carriers = static_cast<size_t>((1 - share) * static_cast<double>(triangles));
      const size_t length = (triangles - non_carriers) / 24 - 11;
      std::vector<uint8_t> payload(length);
      for (size_t i = 0; i < length; ++i) payload[i] = static_cast<uint8_t>(i ^ (i >> 8));
      for (const Placement& placement : Placements()) {
        const std::string what = std::to_string(triangles) + " triangles, " + std::to_string(share) + ", " + placement.name;
        const std::vector<uint8_t> carriers = placement.carriers(triangles, non_carriers);
        const std::optional<FramePlan> plan = PlanGeometryFrame(carriers, kKey, length, 3);
        ASSERT_TRUE(HoldsWholeAt(plan, length, 3)) << what;
        EXPECT_FALSE(plan->truncated);
        if (!plan->spread) continue;  // the frame fits in a row, as ever
        const SpreadLayout layout(kKey, plan->spread_triangles);
        const std::vector<uint8_t> bits = SpreadFrameBits(payload.data(), *plan, layout);
        const std::optional<DecodedFrame> frame = DecodeSpreadFrame(Reading(bits, carriers, Others::Silent), layout);
        ASSERT_TRUE(frame) << what;
        EXPECT_EQ(frame->payload, payload) << what;
      }
    }
  }
}

TEST(SpreadFrame, DecodesWhateverTheOthersVote) {
  const size_t triangles = 12'000;
  const std::vector<uint8_t> carriers = Placements()[5].carriers(triangles, triangles / 5);
  const std::vector<uint8_t> payload(300, 'p');
  const SpreadLayout layout(kKey, triangles);
  const std::optional<FramePlan> plan = PlanSpreadFrame(carriers, layout, payload.size());
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->length, payload.size());
  const std::vector<uint8_t> bits = SpreadFrameBits(payload.data(), *plan, layout);
  for (const Others others : {Others::Right, Others::Silent, Others::RightOrSilent}) {
    const std::optional<DecodedFrame> frame = DecodeSpreadFrame(Reading(bits, carriers, others), layout);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, payload);
    EXPECT_FALSE(frame->truncated);
  }
}

// Too few carriers: the longest payload that still decodes, marked truncated.
TEST(SpreadFrame, TruncatesToWhatTheCarriersHold) {
  const size_t triangles = 6'000;
  const std::vector<uint8_t> carriers = Placements()[5].carriers(triangles, triangles / 5);
  const std::vector<uint8_t> payload(1000, 'x');
  const SpreadLayout layout(kKey, triangles);
  const std::optional<FramePlan> plan = PlanSpreadFrame(carriers, layout, payload.size());
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->truncated);
  EXPECT_GE(plan->length, (triangles * 4 / 5) / 24 - 11);
  EXPECT_LT(plan->length, triangles / 24);
  const std::optional<DecodedFrame> frame =
      DecodeSpreadFrame(Reading(SpreadFrameBits(payload.data(), *plan, layout), carriers, Others::Silent), layout);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, std::vector<uint8_t>(plan->length, 'x'));
  EXPECT_TRUE(frame->truncated);
  // Too few triangles for even one coded byte, or no carrier at all: nothing.
  EXPECT_FALSE(PlanSpreadFrame(std::vector<uint8_t>(23, 1), SpreadLayout(kKey, 23), 5));
  EXPECT_FALSE(PlanSpreadFrame(std::vector<uint8_t>(5000, 0), SpreadLayout(kKey, 5000), 5));
}

// The layout: each coded bit on kSpreadCopies distinct triangles, none shared;
// another key or count lays them elsewhere.
TEST(SpreadFrame, LayoutIsAKeyedShuffle) {
  const SpreadLayout layout(kKey, 1000);
  ASSERT_EQ(layout.coded_bytes(), 41u);
  std::set<uint32_t> seen;
  for (size_t bit = 0; bit < 8 * layout.coded_bytes(); ++bit) {
    for (size_t copy = 0; copy < kSpreadCopies; ++copy) {
      const uint32_t t = layout.TriangleOf(bit, copy);
      EXPECT_LT(t, 1000u);
      EXPECT_TRUE(seen.insert(t).second);
    }
  }
  size_t same_key = 0, other_key = 0, other_count = 0;
  const SpreadLayout again(kKey, 1000), other(std::vector<uint8_t>{'o'}, 1000), longer(kKey, 1001);
  for (size_t bit = 0; bit < 8 * layout.coded_bytes(); ++bit) {
    same_key += again.TriangleOf(bit, 0) == layout.TriangleOf(bit, 0);
    other_key += other.TriangleOf(bit, 0) == layout.TriangleOf(bit, 0);
    other_count += longer.TriangleOf(bit, 0) == layout.TriangleOf(bit, 0);
  }
  EXPECT_EQ(same_key, 8 * layout.coded_bytes());
  EXPECT_LT(other_key, 10u);
  EXPECT_LT(other_count, 10u);
}

// Nothing is read from votes no frame was written into, from another key's
// frame, or from a frame whose triangle count changed.
TEST(SpreadFrame, NoFalseFrames) {
  const size_t triangles = 30'000;
  std::mt19937 random(2);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<uint8_t> votes(triangles);
    for (uint8_t& v : votes) v = static_cast<uint8_t>(random() % 3);
    EXPECT_FALSE(DecodeSpreadFrame(votes, SpreadLayout(kKey, triangles)));
  }
  const std::vector<uint8_t> carriers(triangles, 1), payload(50, 'k');
  const SpreadLayout layout(kKey, triangles);
  const std::optional<FramePlan> plan = PlanSpreadFrame(carriers, layout, payload.size());
  ASSERT_TRUE(plan);
  const std::vector<uint8_t> bits = SpreadFrameBits(payload.data(), *plan, layout);
  EXPECT_TRUE(DecodeSpreadFrame(bits, layout));
  EXPECT_FALSE(DecodeSpreadFrame(bits, SpreadLayout(std::vector<uint8_t>{'o'}, triangles)));
  EXPECT_FALSE(DecodeSpreadFrame(bits, SpreadLayout(kKey, triangles - 24)));
  // Layouts too small for a header: nothing, and nothing read past them.
  for (const size_t small : {0, 23, 24, 100, 167, 168}) {
    EXPECT_FALSE(DecodeSpreadFrame(std::vector<uint8_t>(small, 1), SpreadLayout(kKey, small))) << small;
  }
}

}  // namespace
