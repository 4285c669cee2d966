// Watermark round trips: packages written by WriteToBuffer, read back by
// DetectWatermark, in every layout, repetition and capacity case.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "deflate/raw_inflate.hpp"
#include "format/triangle_rotation.hpp"
#include "anchor_meshes.hpp"
#include "anchor_packages.hpp"
#include "grid_mesh.hpp"
#include "model_text/part_order.hpp"
#include "ovelund_3mf/builder.hpp"
#include "ovelund_3mf/mark.hpp"
#include "ovelund_3mf/watermark.hpp"
#include "ovelund_3mf/write.hpp"
#include "scan_fixtures.hpp"
#include "watermark/embed.hpp"
#include "watermark/keystream.hpp"
#include "watermark_fixtures.hpp"
#include "zip/zip_reader.hpp"

namespace ovelund_3mf {
namespace {

using watermark_test::Bytes;
using watermark_test::HandZip;
using watermark_test::Patch;
using watermark_test::VariedTriangles;

// Writes watermarked packages and reads them back. A mark bit lies in which corner a triangle
// lists first: with the index anchor, a frame of 11 bytes plus the payload runs over the triangles
// in reading order, each bit on one or more neighbours, masked by a keystream from the key. The
// helpers build documents and pull the triangles out of the written model parts, so tests can
// check the raw marks as well as the answer of DetectWatermark. The fit tests compare what is told
// about capacity with what detection returns.
constexpr uint32_t kVertices = 1000;

// Generates seed_shift triangles too many and drops that many from the front: 250 triangles with
// shift 7 come from a list of 257. Each vertex has its own index as x, so no two of them share a
// position.
Mesh MeshOf(size_t triangles, uint32_t seed_shift = 0) {
  Mesh mesh;
  for (uint32_t i = 0; i < kVertices; ++i) {
    mesh.vertices.push_back({static_cast<float>(i), static_cast<float>(i % 17), static_cast<float>(i % 5)});
  }
  mesh.triangles = VariedTriangles(triangles + seed_shift, kVertices);
  mesh.triangles.erase(mesh.triangles.begin(), mesh.triangles.begin() + seed_shift);
  return mesh;
}

// SingleRoot leaves the production split off; the other two switch it on and differ in the merge
// flag.
enum class Layout { SingleRoot, MergedObjects, PartPerObject };

// Mesh objects of the given triangle counts; a component object after the first.
Document DocumentOf(const std::vector<size_t>& triangle_counts, Layout layout = Layout::SingleRoot) {
  DocumentBuilder builder;
  std::vector<uint32_t> ids;
  for (size_t i = 0; i < triangle_counts.size(); ++i) {
    ids.push_back(builder.AddMeshObject("mesh" + std::to_string(i),
                                        MeshOf(triangle_counts[i], static_cast<uint32_t>(7 * i))));
    // The component object goes between the first and second mesh object, so the triangle
    // numbering has to run on across an object without triangles of its own. Its id is not kept in
    // ids, so it gets no build item.
    if (i == 0 && triangle_counts.size() > 1) {
      builder.AddComponentObject("assembly", {Component{ids[0], Transform::Translation(5, 0, 0)}});
    }
  }
  for (uint32_t id : ids) builder.AddBuildItem(id);
  if (layout != Layout::SingleRoot) {
    builder.EnableProduction();
    builder.SetProductionMergeObjects(layout == Layout::MergedObjects);
  }
  return builder.Build();
}

// An empty key means an unmasked frame. The repetition is what is asked for; a document with too
// few triangles gets less.
WriteOptions Marked(std::vector<uint8_t> payload, std::vector<uint8_t> key, int repetition = 3) {
  WriteOptions options;
  options.watermark = {std::move(payload), std::move(key), repetition};
  return options;
}

// Every model part's text, in reading order.
std::vector<std::string> ModelTexts(const std::vector<uint8_t>& package) {
  std::vector<detail::ZipEntry> entries = watermark_test::DirectoryEntries(package);
  // Has to come before the sort, whose comparison dereferences the order of every name it is
  // given.
  std::erase_if(entries, [](const detail::ZipEntry& e) { return !detail::ModelPartOrder(e.name); });
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return *detail::ModelPartOrder(a.name) < *detail::ModelPartOrder(b.name);
  });
  std::vector<std::string> texts;
  for (const detail::ZipEntry& entry : entries) {
    const auto data = detail::EntryData(package, entry);
    // Throwing makes the test fail here; skipping the part would shift all later triangles against
    // the stream.
    if (!data) throw std::runtime_error("model part without data: " + entry.name);
    std::string text;
    // Method 0 is a stored entry, whose bytes are the text itself; other entries are taken as raw
    // deflate data and inflated piece by piece.
    if (entry.method == 0) {
      text.assign(data->begin(), data->end());
    } else if (!detail::InflateRaw(*data, entry.uncompressed_size, [&](std::span<const uint8_t> piece) {
                 text.append(piece.begin(), piece.end());
               })) {
      throw std::runtime_error("model part does not inflate: " + entry.name);
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

// Joins the parts into one list, so an index here is the triangle's number across the whole
// package.
std::vector<IndexTriangle> WrittenTriangles(const std::vector<uint8_t>& package) {
  std::vector<IndexTriangle> all;
  for (const std::string& text : ModelTexts(package)) {
    const std::vector<IndexTriangle> part = scan_test::ScanTriangles(text);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Walks the objects in document order, the order in which the written triangles are expected.
std::vector<IndexTriangle> StoredTriangles(const Document& doc) {
  std::vector<IndexTriangle> all;
  for (const Object& object : doc.objects) {
    all.insert(all.end(), object.mesh.triangles.begin(), object.mesh.triangles.end());
  }
  return all;
}

// Accepts the three cyclic orders, which keep the winding: 1 2 3 may be written as 2 3 1 or 3 1 2.
// A swap such as 2 1 3 would flip the facing and is refused.
bool IsRotationOf(const IndexTriangle& written, const IndexTriangle& stored) {
  const IndexTriangle rotations[] = {stored, {stored.v2, stored.v3, stored.v1}, {stored.v3, stored.v1, stored.v2}};
  return std::find(std::begin(rotations), std::end(rotations), written) != std::end(rotations);
}

// Gives one value per triangle, taken from its vertex order alone, so the raw stream can be read
// without the detector. With a key the values are still masked.
std::vector<uint8_t> RotationValues(const std::vector<IndexTriangle>& triangles) {
  std::vector<uint8_t> values;
  for (const IndexTriangle& t : triangles) values.push_back(static_cast<uint8_t>(detail::RotationOf(t.v1, t.v2, t.v3)));
  return values;
}

TEST(WatermarkRoundTrip, EveryLayout) {
  const std::vector<uint8_t> key = Bytes("layout key");
  const std::vector<uint8_t> payload = Bytes("layout");
  for (Layout layout : {Layout::SingleRoot, Layout::MergedObjects, Layout::PartPerObject}) {
    // The leading colons are needed: inside ovelund_3mf a plain testing names the project's own
    // test namespace, which hides GoogleTest's.
    SCOPED_TRACE(::testing::Message() << "layout " << static_cast<int>(layout));
    // The frame takes 8 * (11 + 6) = 136 bits, 408 triangles at repetition 3. It therefore fills
    // the first mesh of 300 and ends 108 triangles into the second, crossing a part boundary when
    // each object has its own part.
    const Document doc = DocumentOf({300, 250, 400}, layout);
    const WriteOptions options = Marked(payload, key);
    const std::vector<uint8_t> package = WriteToBuffer(doc, options);

    const WatermarkResult result = DetectWatermark(package, key);
    EXPECT_TRUE(result.has_l2_signature);
    EXPECT_TRUE(result.has_l1_payload);
    EXPECT_FALSE(result.payload_truncated);
    EXPECT_EQ(result.payload, payload);

    // One numbering across the parts: triangle i carries stream byte i, and
    // every written triangle is a rotation of the stored one.
    const std::vector<IndexTriangle> written = WrittenTriangles(package);
    const std::vector<IndexTriangle> stored = StoredTriangles(doc);
    // Fatal, since the loop below indexes both lists by the same i.
    ASSERT_EQ(written.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i) ASSERT_TRUE(IsRotationOf(written[i], stored[i])) << i;
    EXPECT_EQ(RotationValues(written), detail::watermark_impl::EmbedFrame(doc, options.watermark).rows);

    EXPECT_EQ(WriteToBuffer(doc, options), package);  // same input, same vertex orders
  }
}

TEST(WatermarkRoundTrip, WrongOrEmptyKey) {
  const Document doc = DocumentOf({400});
  const std::vector<uint8_t> package = WriteToBuffer(doc, Marked(Bytes("K"), Bytes("right key")));
  for (const std::vector<uint8_t>& key : {Bytes("wrong key"), std::vector<uint8_t>{}}) {
    const WatermarkResult result = DetectWatermark(package, key);
    // The signature is found without the right key; a payload is reported only when the key fits.
    EXPECT_TRUE(result.has_l2_signature);
    EXPECT_FALSE(result.has_l1_payload) << "key of " << key.size() << " bytes";
    EXPECT_TRUE(result.payload.empty());
  }

  // Written without a key: the frame is unmasked and read with an empty key.
  const std::vector<uint8_t> unkeyed = WriteToBuffer(doc, Marked(Bytes("open"), {}));
  EXPECT_EQ(DetectWatermark(unkeyed, {}).payload, Bytes("open"));
  EXPECT_FALSE(DetectWatermark(unkeyed, Bytes("any key")).has_l1_payload);
}

// Each repetition lays every frame bit on that many consecutive triangles.
TEST(WatermarkRoundTrip, EachRepetition) {
  const std::vector<uint8_t> key = Bytes("rep");
  const std::vector<uint8_t> payload = Bytes("repeat me");  // 8 * 20 = 160 frame bits
  // Repetition 5 needs 800 triangles, so 900 hold every case and leave at least 100 behind the
  // frame for the last check.
  const Document doc = DocumentOf({900});
  for (int rep : {1, 3, 5}) {
    const std::vector<uint8_t> package = WriteToBuffer(doc, Marked(payload, key, rep));
    EXPECT_EQ(DetectWatermark(package, key).payload, payload) << "repetition " << rep;

    std::vector<uint8_t> bits = RotationValues(WrittenTriangles(package));
    const std::vector<uint8_t> ks = detail::watermark_impl::GenerateKeystream(key, bits.size());
    // XOR with the same keystream takes the mask off, leaving plain frame bits that can be
    // compared within a group.
    for (size_t i = 0; i < bits.size(); ++i) bits[i] ^= ks[i];
    for (size_t i = 0; i < 160u * static_cast<size_t>(rep); ++i) {
      // Compares each triangle with the first of its group: at repetition 3, triangle 7 with
      // triangle 6.
      ASSERT_EQ(bits[i], bits[i - i % static_cast<size_t>(rep)]) << "repetition " << rep << ", triangle " << i;
    }
    // Triangles behind the frame carry the bare keystream, so they read as 0 once unmasked.
    EXPECT_TRUE(std::all_of(bits.begin() + 160 * rep, bits.end(), [](uint8_t b) { return b == 0; }));
  }
}

// Above the parallel threshold the triangle list is rendered on several
// threads; the stream still lines up with the triangles.
TEST(WatermarkRoundTrip, LargeMeshRenderedInParallel) {
  // 1000 payload bytes make 8 * 1011 = 8088 frame bits, or 40,440 triangles at repetition 5, which
  // fit in 60,000 and spread the frame over much of the list.
  std::vector<uint8_t> payload(1000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 37);
  const Document doc = DocumentOf({60'000});
  const std::vector<uint8_t> key = Bytes("parallel");
  const std::vector<uint8_t> package = WriteToBuffer(doc, Marked(payload, key, 5));
  const WatermarkResult result = DetectWatermark(package, key);
  EXPECT_TRUE(result.has_l1_payload);
  EXPECT_FALSE(result.payload_truncated);
  EXPECT_EQ(result.payload, payload);
}

TEST(WatermarkRoundTrip, CapacityRules) {
  const std::vector<uint8_t> key = Bytes("cap");
  std::vector<uint8_t> payload(100);
  // The values fall from 200 to 101 without repeating, so a prefix taken from the wrong offset
  // would show.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(200 - i);

  // 500 triangles hold 62 frame bytes: the first 51 payload bytes, truncated.
  const WatermarkResult cut = DetectWatermark(WriteToBuffer(DocumentOf({500}), Marked(payload, key)), key);
  // At repetition 1, 500 / 8 gives 62 whole bytes, and the 11 bytes of overhead leave 51. The cut
  // is reported along with the payload.
  EXPECT_TRUE(cut.has_l1_payload);
  EXPECT_TRUE(cut.payload_truncated);
  EXPECT_EQ(cut.payload, std::vector<uint8_t>(payload.begin(), payload.begin() + 51));

  // 90 triangles: a frame without payload bytes, which reports nothing.
  const WatermarkResult empty = DetectWatermark(WriteToBuffer(DocumentOf({90}), Marked(payload, key)), key);
  // 90 / 8 gives 11 bytes, just the overhead, so not one payload byte fits.
  EXPECT_TRUE(empty.has_l2_signature);
  EXPECT_FALSE(empty.has_l1_payload);
  EXPECT_FALSE(empty.payload_truncated);

  // 87 triangles: nothing embedded; every triangle keeps its stored order.
  const Document tiny = DocumentOf({87});
  const std::vector<uint8_t> package = WriteToBuffer(tiny, Marked(payload, key));
  // The smallest frame takes 88 triangles, one more than there are. Plain equality is checked
  // here, not equality up to rotation, because no triangle may be turned.
  EXPECT_EQ(WrittenTriangles(package), StoredTriangles(tiny));
  EXPECT_FALSE(DetectWatermark(package, key).has_l1_payload);
}

// What fit is told without reading anything back, the same by FitWatermark
// before the write, by the write functions and by marking the unmarked
// package, and it is what detection then reads.
TEST(WatermarkFit, ToldAlikeByEveryFunctionAndTrueToDetection) {
  const std::vector<uint8_t> key = Bytes("fit");
  std::vector<uint8_t> payload(100);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(3 * i + 1);
  struct Case {
    const char* name;
    Document doc;
    WatermarkConfig config;
    WatermarkFit expected;
  };
  // Takes the first bytes of the shared payload, so cases differ in length and not in content.
  const auto with = [&](size_t bytes, int repetition, WatermarkAnchor anchor = WatermarkAnchor::Index) {
    return WatermarkConfig{std::vector<uint8_t>(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(bytes)),
                           key, repetition, anchor};
  };
  const auto told = [](bool embedded, size_t bytes, bool truncated, int repetition, WatermarkAnchor anchor, bool spread) {
    return WatermarkFit{embedded, bytes, truncated, repetition, anchor, spread};
  };
  const auto index = WatermarkAnchor::Index, geometry = WatermarkAnchor::Geometry;
  DocumentBuilder scan;
  scan.AddBuildItem(scan.AddMeshObject("scan", testing::ScanSphere(4, 0.04)));
  const Document sphere = scan.Build();
  // 20 bytes take 8 * 31 = 248 bits: three times that is 744, which fits in 3000 triangles but not
  // in 500, where each bit is written once. 100 bytes need 888 bits, too many for 500 triangles
  // even once, so the payload is cut to 51.
  const std::vector<Case> cases = {
      {"whole at repetition 3", DocumentOf({3000}), with(20, 3), told(true, 20, false, 3, index, false)},
      {"whole at repetition 1 only", DocumentOf({500}), with(20, 5), told(true, 20, false, 1, index, false)},
      {"truncated", DocumentOf({500}), with(100, 3), told(true, 51, true, 1, index, false)},
      {"too few triangles", DocumentOf({87}), with(10, 3), told(false, 0, false, 0, index, false)},
      {"empty payload", DocumentOf({3000}), with(0, 3), told(false, 0, false, 0, index, false)},
      {"geometry, spread", sphere, with(100, 3, geometry), told(true, 100, false, 3, geometry, true)},
  };
  for (const Case& c : cases) {
    WriteOptions options;
    options.watermark = c.config;
    // Compares field by field and names the case and the function, so a failure shows which of the
    // four disagrees.
    const auto same = [&](const WatermarkFit& fit, const char* by) {
      EXPECT_EQ(fit.embedded, c.expected.embedded) << c.name << ", " << by;
      EXPECT_EQ(fit.payload_bytes, c.expected.payload_bytes) << c.name << ", " << by;
      EXPECT_EQ(fit.truncated, c.expected.truncated) << c.name << ", " << by;
      EXPECT_EQ(fit.repetition, c.expected.repetition) << c.name << ", " << by;
      EXPECT_EQ(fit.anchor, c.expected.anchor) << c.name << ", " << by;
      EXPECT_EQ(fit.spread, c.expected.spread) << c.name << ", " << by;
    };
    same(FitWatermark(c.doc, c.config), "FitWatermark");
    WatermarkFit written;
    // The fit comes back through the last argument here and in WatermarkPackage, while
    // WriteToStream returns it.
    const std::vector<uint8_t> package = WriteToBuffer(c.doc, options, &written);
    same(written, "WriteToBuffer");
    std::ostringstream stream;
    same(WriteToStream(stream, c.doc, options), "WriteToStream");
    WatermarkFit marked;
    // Starts from a package written without a watermark, so the fit must be worked out from the
    // package and not from the document.
    WatermarkPackage(WriteToBuffer(c.doc), c.config, &marked);
    same(marked, "WatermarkPackage");

    const WatermarkResult read = DetectWatermark(package, key);
    // Cases where nothing is embedded expect 0 bytes, so the same check covers them.
    EXPECT_EQ(read.payload.size(), c.expected.payload_bytes) << c.name;
    EXPECT_EQ(read.payload_truncated, c.expected.truncated) << c.name;
  }
}

// The shortfall told before writing agrees with what detection reads back,
// at the boundaries of the index anchor's capacity rule.
TEST(WatermarkFit, ShortfallAgreesWithWhatDetectionReadsBack) {
  struct Case {
    uint32_t around, across;  // 2 * around * across triangles
    std::string payload;
    const char* warning;  // expected part, or "" for none
    size_t payload_read;  // bytes detection returns
  };
  // A frame takes 8 * (11 + bytes) bits: 96 for one payload byte, 104 for two, 128 for five. With
  // 100 triangles there is room for 12 whole bytes, hence one of the five. 288 is exactly three
  // times 96, and 286 is just short of it, so every bit drops to a single copy.
  const Case cases[] = {
      {20, 10, "ab", "", 2},                                          // 400 >= 104 * 3
      {20, 5, "ab", "each is written once", 2},                       // 200 >= 104
      {10, 5, "abcde", "only the first 1 of 5 payload bytes fit", 1},  // 100 < 128
      {16, 3, "ab", "only the first 1 of 2 payload bytes fit", 1},     // 96: one byte
      {15, 3, "ab", "no payload could be embedded", 0},               // 90: an empty frame
      {12, 12, "a", "", 1},                                           // 288 = 96 * 3
      {11, 13, "a", "each is written once", 1},                       // 286
  };
  const std::vector<uint8_t> key = Bytes("key");
  for (const Case& c : cases) {
    // The project's testing helper, which takes a mesh; the DocumentOf of this file takes triangle
    // counts.
    const Document doc = testing::DocumentOf(testing::TorusMesh(c.around, c.across));
    const WatermarkConfig config{Bytes(c.payload), key, 3, WatermarkAnchor::Index};
    const std::string warning = DescribeWatermarkShortfall(FitWatermark(doc, config), config);
    SCOPED_TRACE(std::to_string(2 * c.around * c.across) + " triangles");
    // Needs its own branch, because searching for an empty string succeeds in any text and would
    // let a stray warning pass.
    if (std::string(c.warning).empty()) {
      EXPECT_EQ(warning, "");
    } else {
      EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
    }
    WriteOptions options;
    options.watermark = config;
    const WatermarkResult result = DetectWatermark(WriteToBuffer(doc, options), key);
    EXPECT_EQ(result.payload.size(), c.payload_read);
  }
}

TEST(WatermarkFit, ShortfallSaysWhatDidNotFit) {
  // The fits below are filled in by hand, so this checks the wording alone, against a request for
  // 40 bytes at repetition 3. Spreading is no shortfall and must stay silent.
  const WatermarkConfig asked{std::vector<uint8_t>(40, 'x'), Bytes("k"), 3, WatermarkAnchor::Geometry};
  struct Case {
    WatermarkFit fit;
    const char* says;  // empty: nothing to say
  };
  const std::vector<Case> cases = {
      {{true, 40, false, 3, WatermarkAnchor::Geometry, false}, ""},
      {{true, 40, false, 3, WatermarkAnchor::Geometry, true}, ""},
      {{true, 40, false, 1, WatermarkAnchor::Geometry, false}, "each is written once"},
      {{true, 12, true, 1, WatermarkAnchor::Geometry, false}, "only the first 12 of 40 payload bytes fit"},
      {{false, 0, false, 0, WatermarkAnchor::Geometry, false}, "no payload could be embedded"},
  };
  for (const Case& c : cases) {
    const std::string text = DescribeWatermarkShortfall(c.fit, asked);
    if (std::string(c.says).empty()) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
      EXPECT_NE(text.find("geometry anchor"), std::string::npos) << text;
    }
  }
  // The default config carries no payload, so having embedded nothing is not a shortfall.
  EXPECT_EQ(DescribeWatermarkShortfall({}, WatermarkConfig{}), "");
}

// A payload longer than the frame's 16-bit length field: its first 65535
// bytes are embedded and reported as truncated.
TEST(WatermarkRoundTrip, OverlongPayloadIsCut) {
  std::vector<uint8_t> payload(70'000);
  // The low byte of i alone would repeat every 256 bytes; mixing in i >> 9 changes the pattern
  // every 512, so a block read from a distant place would show.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i ^ (i >> 9));
  // Exactly enough for the longest frame written once: 88 triangles for the 11 bytes of overhead
  // and 8 for each of 65,535 payload bytes, 524,368 in all.
  const Document doc = DocumentOf({8 * 0xFFFF + 88});
  const std::vector<uint8_t> key = Bytes("long");
  WriteOptions options = Marked(payload, key, 1);
  options.compact_xml = true;
  const WatermarkResult result = DetectWatermark(WriteToBuffer(doc, options), key);
  EXPECT_TRUE(result.has_l1_payload);
  EXPECT_TRUE(result.payload_truncated);
  EXPECT_EQ(result.payload, std::vector<uint8_t>(payload.begin(), payload.begin() + 0xFFFF));
}

TEST(WatermarkRoundTrip, StoredModelPartAndTrailingComment) {
  const std::vector<uint8_t> key = Bytes("stored");
  WriteOptions options = Marked(Bytes("stored payload"), key);
  // Leaves the model part uncompressed, so detection has to read the triangles from a stored
  // entry.
  options.compression = WriteOptions::Compression::Store;
  std::vector<uint8_t> package = WriteToBuffer(DocumentOf({700}), options);
  EXPECT_EQ(DetectWatermark(package, key).payload, Bytes("stored payload"));

  // An archive comment after the end record, its length patched in.
  for (size_t length : {1u, 65535u}) {
    std::vector<uint8_t> commented = package;
    // Without a comment, a ZIP file ends with the end record's two-byte comment length. 65535 is
    // the largest value it holds and puts the record as far from the end of the file as it can be.
    Patch(commented, commented.size() - 2, length, 2);
    commented.insert(commented.end(), length, 'c');
    const WatermarkResult result = DetectWatermark(commented, key);
    EXPECT_TRUE(result.has_l2_signature);
    EXPECT_EQ(result.payload, Bytes("stored payload")) << "comment of " << length << " bytes";
  }
}

// One triangle in every group of three turned to read the opposite bit: the
// other two outvote it.
TEST(WatermarkRoundTrip, MajorityOutvotesOneDisturbedTrianglePerGroup) {
  const std::vector<uint8_t> key = Bytes("vote");
  const std::vector<uint8_t> payload = Bytes("survives");
  const std::vector<uint8_t> package = WriteToBuffer(DocumentOf({600}), Marked(payload, key, 3));
  std::vector<IndexTriangle> triangles = WrittenTriangles(package);
  // 3 * 8 * 19 = 456 of the 600 triangles carry the frame; the rest are left as written.
  const size_t frame_triangles = 3 * 8 * (11 + payload.size());
  // The disturbed place moves through the groups: triangle 0, then 4, then 8, then 9 again at the
  // front of its group. A detector that trusted one fixed member of each group would fail.
  for (size_t i = 0; i < frame_triangles; i += 3) {
    // Rotate until the triangle reads as the opposite bit.
    IndexTriangle& t = triangles[i + (i / 3) % 3];
    // The bit is noted before turning, and rotations with the same low bit are passed over, so the
    // triangle ends up voting against its group.
    const int bit = detail::RotationOf(t.v1, t.v2, t.v3) & 1;
    while ((detail::RotationOf(t.v1, t.v2, t.v3) & 1) == bit) t = {t.v2, t.v3, t.v1};
  }
  HandZip zip;
  zip.Deflated("3D/3dmodel.model", watermark_test::HandModelXml(triangles, {}));
  EXPECT_EQ(DetectWatermark(zip.Build(), key).payload, payload);
}

TEST(WatermarkRoundTrip, UnmarkedPackageHasOnlyTheMarker) {
  // No watermark is configured, yet the signature is still there: it belongs to the plain output,
  // and HasL2Signature asks for no key.
  const std::vector<uint8_t> package = WriteToBuffer(DocumentOf({400}));
  EXPECT_TRUE(HasL2Signature(package));
  const WatermarkResult result = DetectWatermark(package, Bytes("key"));
  EXPECT_TRUE(result.has_l2_signature);
  EXPECT_FALSE(result.has_l1_payload);
}

// Per-corner colours stay with their corners whatever rotation the watermark
// gives a triangle, under both anchors: every corner's colour here is its
// vertex index modulo the group's size.
TEST(WatermarkRoundTrip, CornerColoursTravelWithTheirVertices) {
  for (const WatermarkAnchor anchor : {WatermarkAnchor::Index, WatermarkAnchor::Geometry}) {
    SCOPED_TRACE(anchor == WatermarkAnchor::Index ? "index anchor" : "geometry anchor");
    DocumentBuilder builder;
    const uint32_t group = builder.AddColorGroup({{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}});
    Mesh mesh = ovelund_3mf::testing::GridMesh(24, 24);
    for (const IndexTriangle& t : mesh.triangles) {
      mesh.triangle_properties.push_back({group, t.v1 % 3, t.v2 % 3, t.v3 % 3});
    }
    // Copied before the mesh is moved into the builder, for comparison with the written order.
    const std::vector<IndexTriangle> source = mesh.triangles;
    builder.AddBuildItem(builder.AddMeshObject("coloured", std::move(mesh)));
    WriteOptions options = Marked(Bytes("colour"), Bytes("key"));
    options.watermark.anchor = anchor;
    const std::vector<uint8_t> package = WriteToBuffer(builder.Build(), options);

    const std::string text = ModelTexts(package).at(0);
    // Matches only triangles that carry all three corner properties, so a line missing one lowers
    // the count checked below.
    static const std::regex line(
        "<triangle v1=\"([0-9]+)\" v2=\"([0-9]+)\" v3=\"([0-9]+)\" pid=\"[0-9]+\" "
        "p1=\"([0-9]+)\" p2=\"([0-9]+)\" p3=\"([0-9]+)\"/>");
    size_t triangles = 0, turned = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it, ++triangles) {
      const auto value = [&](int k) { return static_cast<uint32_t>(std::stoul((*it)[k])); };
      // Groups 1 to 3 are the vertices and 4 to 6 their colours: vertex 7 must come with colour 1,
      // in whichever place it is written.
      for (int k = 1; k <= 3; ++k) EXPECT_EQ(value(k) % 3, value(k + 3)) << "triangle " << triangles;
      // Counts triangles that start at another corner than in the source. If none did, the colour
      // check above would pass without testing anything.
      turned += value(1) != source.at(triangles).v1;
    }
    EXPECT_EQ(triangles, source.size());
    EXPECT_GT(turned, 0u);  // the watermark did turn triangles
    EXPECT_EQ(DetectWatermark(package, Bytes("key")).payload, Bytes("colour"));
  }
}

}  // namespace
}  // namespace ovelund_3mf
