// Tests of the watermark frame: encoding, the capacity rule (also over the
// triangles that carry a bit), and decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "watermark/decode.hpp"
#include "watermark/frame.hpp"
#include "watermark/keystream.hpp"
#include "watermark_fixtures.hpp"

namespace ovelund_3mf::detail::watermark_impl {
namespace {

using watermark_test::Bytes;

std::vector<uint8_t> BytesOfBits(const std::vector<uint8_t>& bits) {
  std::vector<uint8_t> out(bits.size() / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) out[i / 8] |= static_cast<uint8_t>(bits[i] << (7 - i % 8));
  return out;
}

// The values a reader gets back when `bits` is written with `rep` triangles per
// bit, masked by the keystream of `key`, padded with keystream up to `total`.
std::vector<uint8_t> LayOut(const std::vector<uint8_t>& bits, size_t rep,
                            const std::vector<uint8_t>& key, size_t total) {
  std::vector<uint8_t> values = GenerateKeystream(key, total);
  for (size_t i = 0; i < std::min(total, rep * bits.size()); ++i) values[i] ^= bits[i / rep];
  return values;
}

TEST(EncodeFrame, BytesOfAFrame) {
  const std::vector<uint8_t> payload = Bytes("123456789");
  const std::vector<uint8_t> bits = EncodeFrame(payload.data(), payload.size(), false, 3);
  ASSERT_EQ(bits.size(), 8 * (11 + payload.size()));
  EXPECT_TRUE(std::all_of(bits.begin(), bits.end(), [](uint8_t b) { return b <= 1; }));
  // CRC-32 check value of "123456789" is 0xCBF43926, stored low byte first.
  const std::vector<uint8_t> expected = {'O', 'V', 'W', 'M', 0x02, 9, 0, '1', '2', '3', '4', '5',
                                         '6', '7', '8', '9', 0x26, 0x39, 0xF4, 0xCB};
  EXPECT_EQ(BytesOfBits(bits), expected);
}

TEST(EncodeFrame, FlagsAndLengthField) {
  struct Case {
    bool truncated;
    int repetition;
    uint8_t flags;
  };
  const Case cases[] = {{false, 1, 0x00}, {false, 3, 0x02}, {false, 5, 0x04}, {true, 1, 0x01},
                        {true, 5, 0x05},  {false, 2, 0x00}, {false, 7, 0x00}};
  const std::vector<uint8_t> payload(300, 0xA5);
  for (const Case& c : cases) {
    const std::vector<uint8_t> frame =
        BytesOfBits(EncodeFrame(payload.data(), payload.size(), c.truncated, c.repetition));
    EXPECT_EQ(frame[4], c.flags) << "truncated " << c.truncated << " repetition " << c.repetition;
    EXPECT_EQ(frame[5], 300 & 0xFF);
    EXPECT_EQ(frame[6], 300 >> 8);
  }
}

TEST(EncodeFrame, EmptyPayloadHasZeroChecksum) {
  const std::vector<uint8_t> frame = BytesOfBits(EncodeFrame(nullptr, 0, true, 1));
  const std::vector<uint8_t> expected = {'O', 'V', 'W', 'M', 0x01, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(frame, expected);
}

TEST(PlanFrame, CapacityRule) {
  struct Case {
    size_t triangles;
    size_t payload;
    int repetition;
    std::optional<FramePlan> plan;
  };
  const size_t full = 8 * 0xFFFF + 88;  // triangles for a whole 65535-byte frame
  const Case cases[] = {
      {288, 1, 3, FramePlan{1, 3, false}},     // three copies fit
      {287, 1, 3, FramePlan{1, 1, false}},     // one copy
      {96, 1, 3, FramePlan{1, 1, false}},
      {95, 1, 3, FramePlan{0, 1, true}},       // frame without payload bytes
      {88, 1, 3, FramePlan{0, 1, true}},
      {87, 1, 3, std::nullopt},                // too few triangles for any frame
      {288, 1, 2, FramePlan{1, 3, false}},     // 2 and 7 count as 3
      {288, 1, 7, FramePlan{1, 3, false}},
      {480, 1, 5, FramePlan{1, 5, false}},
      {479, 1, 5, FramePlan{1, 1, false}},
      {96, 1, 1, FramePlan{1, 1, false}},
      {1000, 10, 3, FramePlan{10, 3, false}},
      {500, 100, 3, FramePlan{51, 1, true}},   // 62 - 11 bytes
      {1000, 0, 3, std::nullopt},              // no payload, no frame
      {3 * full, 0xFFFF, 3, FramePlan{0xFFFF, 3, false}},
      {3 * full, 0x10000, 3, FramePlan{0xFFFF, 3, true}},  // cut to the length field
      {full, 100000, 3, FramePlan{0xFFFF, 1, true}},
      {1000, 100000, 3, FramePlan{114, 1, true}},          // capacity cuts further
  };
  for (const Case& c : cases) {
    const std::optional<FramePlan> plan = PlanFrame(c.triangles, c.payload, c.repetition);
    SCOPED_TRACE(::testing::Message() << c.triangles << " triangles, " << c.payload
                                      << " bytes, repetition " << c.repetition);
    ASSERT_EQ(plan.has_value(), c.plan.has_value());
    if (!plan) continue;
    EXPECT_EQ(plan->length, c.plan->length);
    EXPECT_EQ(plan->repetition, c.plan->repetition);
    EXPECT_EQ(plan->truncated, c.plan->truncated);
  }
}

TEST(PlanFrameOnCarriers, EveryTriangleACarrierIsThePlainRule) {
  for (const size_t triangles : {0u, 87u, 88u, 95u, 96u, 287u, 288u, 500u, 1000u, 5000u}) {
    for (const size_t payload : {0u, 1u, 10u, 100u}) {
      for (const int rep : {1, 2, 3, 5}) {
        const auto plain = detail::watermark_impl::PlanFrame(triangles, payload, rep);
        const auto carried = detail::watermark_impl::PlanFrameOnCarriers(std::vector<uint8_t>(triangles, 1), payload, rep);
        ASSERT_EQ(plain.has_value(), carried.has_value()) << triangles << ' ' << payload << ' ' << rep;
        if (!plain) continue;
        EXPECT_EQ(carried->length, plain->length);
        EXPECT_EQ(carried->repetition, plain->repetition);
        EXPECT_EQ(carried->truncated, plain->truncated);
      }
    }
  }
}

TEST(PlanFrameOnCarriers, GroupsWithoutACarrierEndTheFrame) {
  const size_t need = 8 * (11 + 4);  // a 4-byte payload
  struct Case {
    const char* name;
    std::vector<uint8_t> carriers;
    size_t length;
    int repetition;
    bool truncated;
  };
  std::vector<uint8_t> every_other(3 * need, 0);
  for (size_t i = 0; i < every_other.size(); i += 2) every_other[i] = 1;
  std::vector<uint8_t> hole_at_100(3 * need, 1);
  hole_at_100[100] = 0;
  std::vector<uint8_t> dead_group(3 * need, 1);
  for (size_t i = 300; i < 303; ++i) dead_group[i] = 0;
  std::vector<uint8_t> none(3 * need, 0);
  const Case cases[] = {
      // Every group of three holds a carrier; rep 1 would not fit.
      {"every other triangle", every_other, 4, 3, false},
      {"one lone hole", hole_at_100, 4, 3, false},
      // Group 100 at rep 3 has none; rep 1 fits whole.
      {"a dead group of three", dead_group, 4, 1, false},
      {"no carrier", none, 0, 0, false},
  };
  for (const Case& c : cases) {
    const auto plan = detail::watermark_impl::PlanFrameOnCarriers(c.carriers, 4, 3);
    if (c.repetition == 0) {
      EXPECT_FALSE(plan) << c.name;
      continue;
    }
    ASSERT_TRUE(plan) << c.name;
    EXPECT_EQ(plan->length, c.length) << c.name;
    EXPECT_EQ(plan->repetition, c.repetition) << c.name;
    EXPECT_EQ(plan->truncated, c.truncated) << c.name;
  }
  // Holes every 50 triangles from the start: rep 1 stops at 49 bits, rep 3
  // carries everything it has room for; the longest frame wins, truncated.
  std::vector<uint8_t> sparse(600, 1);
  for (size_t i = 49; i < sparse.size(); i += 50) sparse[i] = 0;
  const auto plan = detail::watermark_impl::PlanFrameOnCarriers(sparse, 100, 3);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->repetition, 3);
  EXPECT_EQ(plan->length, 200 / 8 - 11);
  EXPECT_TRUE(plan->truncated);
}

TEST(FrameAt, AbstainingTrianglesDoNotVote) {
  const std::vector<uint8_t> payload = Bytes("pay");
  const std::vector<uint8_t> bits = detail::watermark_impl::EncodeFrame(payload.data(), payload.size(), false, 3);
  std::vector<uint8_t> votes;
  for (const uint8_t bit : bits) votes.insert(votes.end(), 3, bit);
  // Two of each three abstain: the third decides.
  std::vector<uint8_t> thinned = votes;
  for (size_t i = 0; i < thinned.size(); ++i) {
    if (i % 3 != 1) thinned[i] = detail::kNoVote;
  }
  ASSERT_TRUE(detail::FrameAt(votes, 3));
  const auto frame = detail::FrameAt(thinned, 3);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, payload);
  // A whole group abstaining reads as 0 and breaks the checksum of a 1 bit.
  const size_t one = static_cast<size_t>(std::find(bits.begin() + 40, bits.end(), 1) - bits.begin());
  for (size_t i = 3 * one; i < 3 * one + 3; ++i) thinned[i] = detail::kNoVote;
  EXPECT_FALSE(detail::FrameAt(thinned, 3));
}

TEST(DecodeReadings, RoundTripsEveryRepetitionWithAndWithoutKey) {
  const std::vector<uint8_t> payload = Bytes("watermark payload");
  for (int rep : {1, 3, 5}) {
    for (const std::vector<uint8_t>& key : {std::vector<uint8_t>{}, Bytes("k1")}) {
      SCOPED_TRACE(::testing::Message() << "repetition " << rep << ", key size " << key.size());
      const std::vector<uint8_t> bits = EncodeFrame(payload.data(), payload.size(), false, rep);
      // Extra keystream-only values after the frame do not disturb decoding.
      const std::vector<uint8_t> values = LayOut(bits, rep, key, rep * bits.size() + 77);
      bool truncated = true;
      EXPECT_EQ(watermark_test::DecodeRotations(key, values, &truncated), payload);
      EXPECT_FALSE(truncated);
    }
  }
}

TEST(DecodeReadings, ReportsTheTruncatedFlag) {
  const std::vector<uint8_t> payload = Bytes("cut");
  const std::vector<uint8_t> bits = EncodeFrame(payload.data(), payload.size(), true, 1);
  bool truncated = false;
  EXPECT_EQ(watermark_test::DecodeRotations({}, LayOut(bits, 1, {}, bits.size()), &truncated), payload);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(watermark_test::DecodeRotations({}, LayOut(bits, 1, {}, bits.size()), nullptr), payload);
}

TEST(DecodeReadings, MajorityVoteOutvotesOneFlipPerGroup) {
  const std::vector<uint8_t> payload = Bytes("vote");
  const std::vector<uint8_t> key = Bytes("key");
  const std::vector<uint8_t> bits = EncodeFrame(payload.data(), payload.size(), false, 3);
  std::vector<uint8_t> values = LayOut(bits, 3, key, 3 * bits.size());
  for (size_t group = 0; group < bits.size(); ++group) values[3 * group + group % 3] ^= 1;
  EXPECT_EQ(watermark_test::DecodeRotations(key, values, nullptr), payload);

  // Flipping the other two of a payload bit's group changes that bit: the
  // checksum fails.
  values[3 * 60 + 1] ^= 1;
  values[3 * 60 + 2] ^= 1;
  EXPECT_TRUE(watermark_test::DecodeRotations(key, values, nullptr).empty());
}

TEST(DecodeReadings, RejectsWhatDoesNotFormAFrame) {
  const std::vector<uint8_t> payload = Bytes("reject");
  const std::vector<uint8_t> key = Bytes("key");
  const std::vector<uint8_t> bits = EncodeFrame(payload.data(), payload.size(), false, 3);
  const std::vector<uint8_t> good = LayOut(bits, 3, key, bits.size() * 3);
  ASSERT_EQ(watermark_test::DecodeRotations(key, good, nullptr), payload);

  bool truncated = true;
  EXPECT_TRUE(watermark_test::DecodeRotations(key, {}, &truncated).empty());
  EXPECT_FALSE(truncated);
  EXPECT_TRUE(watermark_test::DecodeRotations(Bytes("other key"), good, nullptr).empty());
  EXPECT_TRUE(watermark_test::DecodeRotations({}, good, nullptr).empty());
  // One value short of the frame's declared length.
  EXPECT_TRUE(watermark_test::DecodeRotations(key, std::vector<uint8_t>(good.begin(), good.end() - 1), nullptr).empty());

  // Flags that name repetition 3 on a frame laid out once per bit.
  const std::vector<uint8_t> once = LayOut(bits, 1, key, bits.size() * 3);
  EXPECT_TRUE(watermark_test::DecodeRotations(key, once, nullptr).empty());

  // A changed payload bit breaks the checksum (repetition 1 has no vote).
  const std::vector<uint8_t> plain_bits = EncodeFrame(payload.data(), payload.size(), false, 1);
  std::vector<uint8_t> corrupt = LayOut(plain_bits, 1, key, plain_bits.size());
  corrupt[60] ^= 1;
  EXPECT_TRUE(watermark_test::DecodeRotations(key, corrupt, nullptr).empty());
}

TEST(DecodeReadings, OnlyTheLowBitOfAValueCounts) {
  const std::vector<uint8_t> payload = Bytes("low bit");
  const std::vector<uint8_t> bits = EncodeFrame(payload.data(), payload.size(), false, 1);
  std::vector<uint8_t> values = LayOut(bits, 1, {}, bits.size());
  for (uint8_t& v : values) v = v ? 1 : 2;  // 2 never comes from the writer; it reads as 0
  EXPECT_EQ(watermark_test::DecodeRotations({}, values, nullptr), payload);
}

TEST(DecodeReadings, EmptyFrameDecodesToNothing) {
  const std::vector<uint8_t> bits = EncodeFrame(nullptr, 0, true, 1);
  bool truncated = false;
  EXPECT_TRUE(watermark_test::DecodeRotations({}, LayOut(bits, 1, {}, 95), &truncated).empty());
}

}  // namespace
}  // namespace ovelund_3mf::detail::watermark_impl
