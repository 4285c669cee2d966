// Tests of the rotation stream the writer embeds: none without a payload or
// enough triangles, the frame laid over the keystream, an overlong payload cut.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(EmbedFrame, NothingWithoutPayloadOrEnoughTriangles) {
  TriangleDocument tiny;
  tiny.AddMesh(VariedTriangles(87));
  EXPECT_TRUE(EmbedFrame(tiny.doc, {Bytes("x"), Bytes("k"), 3}).rows.empty());

  TriangleDocument big;
  big.AddMesh(VariedTriangles(1000));
  EXPECT_TRUE(EmbedFrame(big.doc, {{}, Bytes("k"), 3}).rows.empty());
}

// Payload of 10 bytes, 1000 triangles, repetition 3: the 168 frame bits cover
// triangles 0 to 503; the rest carry the keystream alone.
TEST(EmbedFrame, LayoutOfFrameAndKeystream) {
  TriangleDocument doc;
  doc.AddMesh(VariedTriangles(400));
  doc.AddComponentObject(1);
  doc.AddMesh(VariedTriangles(600));
  const std::vector<uint8_t> payload = Bytes("0123456789");
  for (const std::vector<uint8_t>& key : {std::vector<uint8_t>{}, Bytes("key")}) {
    const std::vector<uint8_t> stream = EmbedFrame(doc.doc, {payload, key, 3}).rows;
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

TEST(EmbedFrame, SameInputSameStream) {
  TriangleDocument doc;
  doc.AddMesh(VariedTriangles(500));
  const WatermarkConfig config{Bytes("abc"), Bytes("key"), 3};
  EXPECT_EQ(EmbedFrame(doc.doc, config).rows, EmbedFrame(doc.doc, config).rows);
}

// A payload longer than the length field holds: the first 65535 bytes travel,
// marked truncated.
TEST(EmbedFrame, OverlongPayloadTravelsCutAndMarked) {
  std::vector<uint8_t> payload(70000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31 + i / 256);
  TriangleDocument doc;
  doc.AddMesh(VariedTriangles(8 * 0xFFFF + 88 + 5));
  const std::vector<uint8_t> stream = EmbedFrame(doc.doc, {payload, Bytes("key"), 3}).rows;
  bool truncated = false;
  const std::vector<uint8_t> decoded = watermark_test::DecodeRotations(Bytes("key"), stream, &truncated);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(decoded, std::vector<uint8_t>(payload.begin(), payload.begin() + 0xFFFF));
}

}  // namespace
}  // namespace ovelund_3mf::detail::watermark_impl
