// Tests of the watermark frame: encoding, capacity rule, rotation stream, decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "watermark/decode.hpp"
#include "watermark/embed.hpp"
#include "watermark/frame.hpp"
#include "watermark/keystream.hpp"
#include "watermark_fixtures.hpp"

namespace ovelund_3mf::detail::watermark_impl {
namespace {

using watermark_test::Bytes;
using watermark_test::TriangleDocument;
using watermark_test::VariedTriangles;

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

TEST(BuildRotationStream, NothingWithoutPayloadOrEnoughTriangles) {
  TriangleDocument tiny;
  tiny.AddMesh(VariedTriangles(87));
  EXPECT_TRUE(BuildRotationStream(tiny.doc, {Bytes("x"), Bytes("k"), 3}).empty());

  TriangleDocument big;
  big.AddMesh(VariedTriangles(1000));
  EXPECT_TRUE(BuildRotationStream(big.doc, {{}, Bytes("k"), 3}).empty());
}

// Payload of 10 bytes, 1000 triangles, repetition 3: the 168 frame bits cover
// triangles 0 to 503; the rest carry the keystream alone.
TEST(BuildRotationStream, LayoutOfFrameAndKeystream) {
  TriangleDocument doc;
  doc.AddMesh(VariedTriangles(400));
  doc.AddComponentObject(1);
  doc.AddMesh(VariedTriangles(600));
  const std::vector<uint8_t> payload = Bytes("0123456789");
  for (const std::vector<uint8_t>& key : {std::vector<uint8_t>{}, Bytes("key")}) {
    const std::vector<uint8_t> stream = BuildRotationStream(doc.doc, {payload, key, 3});
    ASSERT_EQ(stream.size(), 1000u);
    const std::vector<uint8_t> ks = GenerateKeystream(key, 1000);
    std::vector<uint8_t> unmasked(1000);
    for (size_t i = 0; i < 1000; ++i) unmasked[i] = stream[i] ^ ks[i];
    const std::vector<uint8_t> bits = EncodeFrame(payload.data(), payload.size(), false, 3);
    ASSERT_EQ(bits.size(), 168u);
    for (size_t i = 0; i < 504; ++i) ASSERT_EQ(unmasked[i], bits[i / 3]) << "triangle " << i;
    EXPECT_TRUE(std::all_of(unmasked.begin() + 504, unmasked.end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST(BuildRotationStream, SameInputSameStream) {
  TriangleDocument doc;
  doc.AddMesh(VariedTriangles(500));
  const WatermarkConfig config{Bytes("abc"), Bytes("key"), 3};
  EXPECT_EQ(BuildRotationStream(doc.doc, config), BuildRotationStream(doc.doc, config));
}

TEST(DecodePayload, RoundTripsEveryRepetitionWithAndWithoutKey) {
  const std::vector<uint8_t> payload = Bytes("watermark payload");
  for (int rep : {1, 3, 5}) {
    for (const std::vector<uint8_t>& key : {std::vector<uint8_t>{}, Bytes("k1")}) {
      SCOPED_TRACE(::testing::Message() << "repetition " << rep << ", key size " << key.size());
      const std::vector<uint8_t> bits = EncodeFrame(payload.data(), payload.size(), false, rep);
      // Extra keystream-only values after the frame do not disturb decoding.
      const std::vector<uint8_t> values = LayOut(bits, rep, key, rep * bits.size() + 77);
      bool truncated = true;
      EXPECT_EQ(DecodePayload(key, values, &truncated), payload);
      EXPECT_FALSE(truncated);
    }
  }
}

TEST(DecodePayload, ReportsTheTruncatedFlag) {
  const std::vector<uint8_t> payload = Bytes("cut");
  const std::vector<uint8_t> bits = EncodeFrame(payload.data(), payload.size(), true, 1);
  bool truncated = false;
  EXPECT_EQ(DecodePayload({}, LayOut(bits, 1, {}, bits.size()), &truncated), payload);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(DecodePayload({}, LayOut(bits, 1, {}, bits.size()), nullptr), payload);
}

TEST(DecodePayload, MajorityVoteOutvotesOneFlipPerGroup) {
  const std::vector<uint8_t> payload = Bytes("vote");
  const std::vector<uint8_t> key = Bytes("key");
  const std::vector<uint8_t> bits = EncodeFrame(payload.data(), payload.size(), false, 3);
  std::vector<uint8_t> values = LayOut(bits, 3, key, 3 * bits.size());
  for (size_t group = 0; group < bits.size(); ++group) values[3 * group + group % 3] ^= 1;
  EXPECT_EQ(DecodePayload(key, values, nullptr), payload);

  // Flipping the other two of a payload bit's group changes that bit: the
  // checksum fails.
  values[3 * 60 + 1] ^= 1;
  values[3 * 60 + 2] ^= 1;
  EXPECT_TRUE(DecodePayload(key, values, nullptr).empty());
}

TEST(DecodePayload, RejectsWhatDoesNotFormAFrame) {
  const std::vector<uint8_t> payload = Bytes("reject");
  const std::vector<uint8_t> key = Bytes("key");
  const std::vector<uint8_t> bits = EncodeFrame(payload.data(), payload.size(), false, 3);
  const std::vector<uint8_t> good = LayOut(bits, 3, key, bits.size() * 3);
  ASSERT_EQ(DecodePayload(key, good, nullptr), payload);

  bool truncated = true;
  EXPECT_TRUE(DecodePayload(key, {}, &truncated).empty());
  EXPECT_FALSE(truncated);
  EXPECT_TRUE(DecodePayload(Bytes("other key"), good, nullptr).empty());
  EXPECT_TRUE(DecodePayload({}, good, nullptr).empty());
  // One value short of the frame's declared length.
  EXPECT_TRUE(DecodePayload(key, std::vector<uint8_t>(good.begin(), good.end() - 1), nullptr).empty());

  // Flags that name repetition 3 on a frame laid out once per bit.
  const std::vector<uint8_t> once = LayOut(bits, 1, key, bits.size() * 3);
  EXPECT_TRUE(DecodePayload(key, once, nullptr).empty());

  // A changed payload bit breaks the checksum (repetition 1 has no vote).
  const std::vector<uint8_t> plain_bits = EncodeFrame(payload.data(), payload.size(), false, 1);
  std::vector<uint8_t> corrupt = LayOut(plain_bits, 1, key, plain_bits.size());
  corrupt[60] ^= 1;
  EXPECT_TRUE(DecodePayload(key, corrupt, nullptr).empty());
}

TEST(DecodePayload, OnlyTheLowBitOfAValueCounts) {
  const std::vector<uint8_t> payload = Bytes("low bit");
  const std::vector<uint8_t> bits = EncodeFrame(payload.data(), payload.size(), false, 1);
  std::vector<uint8_t> values = LayOut(bits, 1, {}, bits.size());
  for (uint8_t& v : values) v = v ? 1 : 2;  // 2 never comes from the writer; it reads as 0
  EXPECT_EQ(DecodePayload({}, values, nullptr), payload);
}

TEST(DecodePayload, EmptyFrameDecodesToNothing) {
  const std::vector<uint8_t> bits = EncodeFrame(nullptr, 0, true, 1);
  bool truncated = false;
  EXPECT_TRUE(DecodePayload({}, LayOut(bits, 1, {}, 95), &truncated).empty());
}

// A payload longer than the length field holds: the first 65535 bytes travel,
// marked truncated.
TEST(BuildRotationStream, OverlongPayloadTravelsCutAndMarked) {
  std::vector<uint8_t> payload(70000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31 + i / 256);
  TriangleDocument doc;
  doc.AddMesh(VariedTriangles(8 * 0xFFFF + 88 + 5));
  const std::vector<uint8_t> stream = BuildRotationStream(doc.doc, {payload, Bytes("key"), 3});
  bool truncated = false;
  const std::vector<uint8_t> decoded = DecodePayload(Bytes("key"), stream, &truncated);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(decoded, std::vector<uint8_t>(payload.begin(), payload.begin() + 0xFFFF));
}

}  // namespace
}  // namespace ovelund_3mf::detail::watermark_impl
