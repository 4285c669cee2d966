// Tests of detection over hand-built archives: the central directory reader,
// entry data, the marker search, and damaged or hostile input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/package_marker.hpp"
#include "ovelund_3mf/watermark.hpp"
#include "watermark/embed.hpp"
#include "detect/read_triangles.hpp"
#include "deflate/raw_inflate.hpp"
#include "model_text/part_order.hpp"
#include "model_text/vertex_budget.hpp"
#include "zip/zip_reader.hpp"
#include "hostile_zip.hpp"
#include "watermark_fixtures.hpp"

namespace ovelund_3mf::detail {
namespace {

using watermark_test::Bytes;
using watermark_test::HandModelXml;
using watermark_test::HandTail;
using watermark_test::HandZip;
using watermark_test::Patch;
using watermark_test::Put;
using watermark_test::TriangleDocument;
using watermark_test::VariedTriangles;

std::vector<uint8_t> TwoEntryArchive(const HandTail& tail = {}) {
  HandZip zip;
  zip.Stored("[Content_Types].xml", "<Types/>");
  zip.Deflated("3D/3dmodel.model", std::string(5000, 'x'));
  return zip.Build(tail);
}

TEST(FindZipEntries, ReadsEveryField) {
  const std::vector<uint8_t> data = TwoEntryArchive();
  const std::vector<ZipEntry> entries = FindZipEntries(data);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "[Content_Types].xml");
  EXPECT_EQ(entries[0].method, 0);
  EXPECT_EQ(entries[0].compressed_size, 8u);
  EXPECT_EQ(entries[0].uncompressed_size, 8u);
  EXPECT_EQ(entries[0].local_header_offset, 0u);
  EXPECT_EQ(entries[1].name, "3D/3dmodel.model");
  EXPECT_EQ(entries[1].method, 8);
  EXPECT_EQ(entries[1].uncompressed_size, 5000u);
  EXPECT_LT(entries[1].compressed_size, 5000u);
  EXPECT_EQ(entries[1].local_header_offset, 30u + 19 + 8);
  EXPECT_EQ(entries[1].crc32, crc32(0L, reinterpret_cast<const Bytef*>(std::string(5000, 'x').data()), 5000));
}

TEST(FindZipEntries, FindsTheEndRecordBeforeAComment) {
  for (size_t length : {1u, 100u, 65535u}) {
    EXPECT_EQ(FindZipEntries(TwoEntryArchive({std::nullopt, false, std::string(length, 'c')})).size(), 2u)
        << "comment of " << length;
  }
  // An end record further than the longest comment from the end is not looked for.
  std::vector<uint8_t> data = TwoEntryArchive({std::nullopt, false, std::string(65535, 'c')});
  data.push_back('!');
  EXPECT_TRUE(FindZipEntries(data).empty());
}

TEST(FindZipEntries, NothingWithoutAUsableDirectory) {
  const std::vector<uint8_t> good = TwoEntryArchive();
  const size_t end_record = good.size() - 22;
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"21 bytes", std::vector<uint8_t>(good.end() - 21, good.end())},
      {"no end record", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(end_record))},
  };
  std::vector<uint8_t> past_end = good;
  Patch(past_end, end_record + 16, good.size(), 4);  // directory offset beyond the data
  cases.push_back({"directory past the end", past_end});
  std::vector<uint8_t> too_long = good;
  Patch(too_long, end_record + 12, 0xFFFFFFF0, 4);  // size larger than the data
  cases.push_back({"directory too long", too_long});
  for (const Case& c : cases) EXPECT_TRUE(FindZipEntries(c.data).empty()) << c.name;
}

TEST(FindZipEntries, DeclaredCountBeyondTheRecordsGivesTheRecordsThatFit) {
  EXPECT_EQ(FindZipEntries(TwoEntryArchive({1000, false, ""})).size(), 2u);
  EXPECT_EQ(FindZipEntries(TwoEntryArchive({1, false, ""})).size(), 1u);
  // A ZIP64 count of 2^62 must not be taken as a size to reserve.
  EXPECT_EQ(FindZipEntries(TwoEntryArchive({uint64_t{1} << 62, true, ""})).size(), 2u);
}

TEST(FindZipEntries, Zip64EndRecord) {
  std::vector<uint8_t> data = TwoEntryArchive({std::nullopt, true, ""});
  EXPECT_EQ(FindZipEntries(data).size(), 2u);

  // A ZIP64 record whose directory wraps past 2^64 is refused, not read.
  const size_t record = data.size() - 22 - 20 - 56;
  std::vector<uint8_t> wrapped = data;
  Patch(wrapped, record + 48, ~uint64_t{0} - 10, 8);
  EXPECT_TRUE(FindZipEntries(wrapped).empty());

  // A locator pointing nowhere: the end record's own values are kept (here
  // the 0xFFFFFFFF placeholders, which point outside the data).
  std::vector<uint8_t> lost = data;
  Patch(lost, data.size() - 22 - 20 + 8, ~uint64_t{0} - 3, 8);
  EXPECT_TRUE(FindZipEntries(lost).empty());
}

TEST(FindZipEntries, Zip64ExtraField) {
  HandZip zip;
  zip.Stored("a", "hello").zip64 = true;
  auto& other = zip.Stored("b", "world");
  other.zip64 = true;
  // Another field first; the walk skips it.
  std::vector<uint8_t> unknown;
  Put(unknown, 0x5455, 2);
  Put(unknown, 3, 2);
  Put(unknown, 0xABCDEF, 3);
  other.central_extra = unknown;
  const std::vector<uint8_t> data = zip.Build();
  const std::vector<ZipEntry> entries = FindZipEntries(data);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].uncompressed_size, 5u);
  EXPECT_EQ(entries[0].compressed_size, 5u);
  EXPECT_EQ(entries[0].local_header_offset, 0u);
  EXPECT_EQ(entries[1].uncompressed_size, 5u);
  EXPECT_EQ(entries[1].local_header_offset, 30u + 1 + 5);
}

TEST(FindZipEntries, ShortZip64FieldReadsWhatItHolds) {
  HandZip zip;
  auto& entry = zip.Stored("a", "hello");
  std::vector<uint8_t> extra;
  Put(extra, 0x0001, 2);
  Put(extra, 8, 2);
  Put(extra, 77, 8);  // only the uncompressed size
  entry.central_extra = extra;
  std::vector<uint8_t> data = zip.Build();
  const size_t central = 30 + 1 + 5;
  Patch(data, central + 20, 0xFFFFFFFF, 4);
  Patch(data, central + 24, 0xFFFFFFFF, 4);
  const std::vector<ZipEntry> entries = FindZipEntries(data);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].uncompressed_size, 77u);
  EXPECT_EQ(entries[0].compressed_size, 0xFFFFFFFFu);
}

TEST(FindZipEntries, RecordsRunningPastTheDirectoryStopTheRead) {
  const std::vector<uint8_t> good = TwoEntryArchive();
  const std::vector<ZipEntry> entries = FindZipEntries(good);
  const size_t second = 30 + 19 + 8 + 30 + 16 + entries[1].compressed_size + 46 + 19;
  std::vector<uint8_t> long_name = good;
  Patch(long_name, second + 28, 0xFFFF, 2);
  ASSERT_EQ(FindZipEntries(long_name).size(), 1u);
  std::vector<uint8_t> long_extra = good;
  Patch(long_extra, second + 30, 0xFFFF, 2);
  EXPECT_EQ(FindZipEntries(long_extra).size(), 1u);
  std::vector<uint8_t> bad_signature = good;
  Patch(bad_signature, second, 0x12345678, 4);
  EXPECT_EQ(FindZipEntries(bad_signature).size(), 1u);
}

TEST(EntryData, FollowsTheLocalHeader) {
  HandZip zip;
  zip.Stored("n", "abc").local_extra = Bytes("EXTRA");
  std::vector<uint8_t> data = zip.Build();
  ZipEntry entry = FindZipEntries(data).at(0);
  const auto bytes = EntryData(data, entry);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "abc");

  ZipEntry far = entry;
  far.local_header_offset = data.size() - 29;
  EXPECT_FALSE(EntryData(data, far).has_value());
  far.local_header_offset = ~uint64_t{0} - 5;
  EXPECT_FALSE(EntryData(data, far).has_value());
  ZipEntry too_big = entry;
  too_big.compressed_size = ~uint64_t{0};
  EXPECT_FALSE(EntryData(data, too_big).has_value());
  Patch(data, 0, 0x04034b51, 4);
  EXPECT_FALSE(EntryData(data, entry).has_value());
}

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

TEST(HasL2Signature, FindsTheTwelveMarkerBytesAnywhere) {
  const std::vector<uint8_t> marker(kPackageMarkerField.begin(), kPackageMarkerField.end());
  EXPECT_TRUE(HasL2Signature(marker));
  EXPECT_FALSE(HasL2Signature(std::span(marker).first(11)));
  EXPECT_FALSE(HasL2Signature({}));
  std::vector<uint8_t> data(1000, 0x56);  // full of the marker's first byte
  EXPECT_FALSE(HasL2Signature(data));
  data.insert(data.end(), marker.begin(), marker.end());
  EXPECT_TRUE(HasL2Signature(data));
  data.back() ^= 1;
  EXPECT_FALSE(HasL2Signature(data));
  EXPECT_FALSE(HasL2Signature(TwoEntryArchive()));
}

TEST(ModelPartOrder, Keys) {
  struct Case {
    const char* name;
    std::optional<uint32_t> order;
  };
  const Case cases[] = {
      {"3D/3dmodel.model", 0},
      {"3D/Objects/object_2.model", 2},
      {"3D/Objects/object_10.model", 10},
      {"3D/Objects/object_4294967297.model", 1},  // wraps at 32 bits
      {"3D/Objects/object_.model", 0},
      {"3D/Objects/object_2a.model", 0},
      {"3D/Objects/part.model", 0},
      {"3D/Objects/object_2.xml", std::nullopt},
      {"3D/other.model", std::nullopt},
      {"[Content_Types].xml", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ModelPartOrder(c.name), c.order) << c.name;
}

// A document of `count` triangles watermarked with `payload`, its rotation
// stream and the model XML text that carries it, written without the library.
struct MarkedModel {
  TriangleDocument doc;
  std::vector<uint8_t> stream;

  MarkedModel(size_t count, const std::vector<uint8_t>& payload, const std::vector<uint8_t>& key) {
    doc.AddMesh(VariedTriangles(count));
    stream = watermark_impl::BuildRotationStream(doc.doc, {payload, key, 3});
  }
  std::string Xml() const { return HandModelXml(doc.meshes[0], stream); }
  std::string Xml(size_t first, size_t count) const {
    return HandModelXml({doc.meshes[0].begin() + static_cast<long>(first),
                         doc.meshes[0].begin() + static_cast<long>(first + count)},
                        stream, first);
  }
};

TEST(DetectWatermark, ReadsArchivesFromAnotherWriter) {
  const std::vector<uint8_t> key = Bytes("key");
  const MarkedModel model(400, Bytes("P"), key);
  for (bool deflated : {false, true}) {
    HandZip zip;
    zip.Stored("[Content_Types].xml", "<Types/>");
    if (deflated) {
      zip.Deflated("3D/3dmodel.model", model.Xml());
    } else {
      zip.Stored("3D/3dmodel.model", model.Xml());
    }
    const WatermarkResult result = DetectWatermark(zip.Build(), key);
    EXPECT_FALSE(result.has_l2_signature);
    EXPECT_TRUE(result.has_l1_payload) << (deflated ? "deflated" : "stored");
    EXPECT_EQ(result.payload, Bytes("P"));
  }
}

TEST(DetectWatermark, ReadsObjectPartsInNumericOrder) {
  const std::vector<uint8_t> key = Bytes("key");
  const MarkedModel model(400, Bytes("order"), key);
  HandZip zip;
  zip.Deflated("3D/Objects/object_10.model", model.Xml(150, 250));
  zip.Stored("3D/3dmodel.model", "<model><build/></model>");
  zip.Deflated("3D/Objects/object_2.model", model.Xml(0, 150));
  zip.Stored("3D/Objects/notes.txt", model.Xml(0, 150));  // not a model part
  EXPECT_EQ(DetectWatermark(zip.Build(), key).payload, Bytes("order"));
}

// Each damage makes the first of two parts unreadable; detection skips it and
// reads the frame from the second part alone.
TEST(DetectWatermark, SkipsDamagedParts) {
  const std::vector<uint8_t> key = Bytes("key");
  const MarkedModel model(400, Bytes("D"), key);
  const std::string decoy = HandModelXml(VariedTriangles(50), {});
  struct Case {
    const char* name;
    void (*damage)(watermark_test::HandEntry&);
  };
  const Case cases[] = {
      {"unknown method", [](watermark_test::HandEntry& e) { e.method = 12; }},
      {"declared size smaller than the output",
       [](watermark_test::HandEntry& e) { e.uncompressed_size -= 1; }},
      {"declared size larger than the output",
       [](watermark_test::HandEntry& e) { e.uncompressed_size = 0xFFFFFFFF; }},
      {"broken deflate data", [](watermark_test::HandEntry& e) { e.stored.resize(e.stored.size() / 2); }},
      {"deflate data that is not deflate", [](watermark_test::HandEntry& e) { e.stored.assign(e.stored.size(), 0xFF); }},
      {"size beyond 32 bits", [](watermark_test::HandEntry& e) {
         e.zip64 = true;
         e.uncompressed_size = uint64_t{1} << 32;
       }},
  };
  for (const Case& c : cases) {
    HandZip zip;
    c.damage(zip.Deflated("3D/Objects/object_1.model", decoy));
    zip.Deflated("3D/Objects/object_2.model", model.Xml());
    const WatermarkResult result = DetectWatermark(zip.Build(), key);
    EXPECT_EQ(result.payload, Bytes("D")) << c.name;
  }
  // A stored part whose sizes disagree is damaged as well.
  HandZip zip;
  zip.Stored("3D/Objects/object_1.model", decoy).uncompressed_size += 1;
  zip.Stored("3D/Objects/object_2.model", model.Xml());
  EXPECT_EQ(DetectWatermark(zip.Build(), key).payload, Bytes("D"));
}

TEST(DetectWatermark, LocalHeaderProblemsSkipThePart) {
  const std::vector<uint8_t> key = Bytes("key");
  const MarkedModel model(400, Bytes("L"), key);
  HandZip zip;
  zip.Stored("3D/3dmodel.model", model.Xml());
  const std::vector<uint8_t> good = zip.Build();
  ASSERT_TRUE(DetectWatermark(good, key).has_l1_payload);

  std::vector<uint8_t> bad_signature = good;
  Patch(bad_signature, 0, 0, 4);
  EXPECT_FALSE(DetectWatermark(bad_signature, key).has_l1_payload);
  std::vector<uint8_t> long_extra = good;
  Patch(long_extra, 28, 0xFFFF, 2);  // data would run past the end
  EXPECT_FALSE(DetectWatermark(long_extra, key).has_l1_payload);
}

TEST(DetectWatermark, ForeignAndBrokenInputGiveAResult) {
  const std::vector<uint8_t> key = Bytes("key");
  std::vector<uint8_t> noise(5000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + 7);
  const WatermarkResult none = DetectWatermark(noise, key);
  EXPECT_FALSE(none.has_l2_signature);
  EXPECT_FALSE(none.has_l1_payload);
  EXPECT_FALSE(none.payload_truncated);
  EXPECT_TRUE(none.payload.empty());

  noise.insert(noise.begin() + 100, kPackageMarkerField.begin(), kPackageMarkerField.end());
  const WatermarkResult marked = DetectWatermark(noise, key);
  EXPECT_TRUE(marked.has_l2_signature);
  EXPECT_FALSE(marked.has_l1_payload);

  // Triangles without a frame.
  HandZip zip;
  zip.Deflated("3D/3dmodel.model", HandModelXml(VariedTriangles(500), {}));
  EXPECT_FALSE(DetectWatermark(zip.Build(), key).has_l1_payload);
}

// A part that never closes a triangle element, inflating to a large text, is
// read in pieces without holding more than it must.
TEST(DetectWatermark, UnclosedElementOverALargePart) {
  const std::string text = "<triangle v1=\"1\"" + std::string(3'000'000, ' ');
  HandZip zip;
  zip.Deflated("3D/3dmodel.model", text);
  const WatermarkResult result = DetectWatermark(zip.Build(), {});
  EXPECT_FALSE(result.has_l1_payload);
}

// A deflated part of more than 4 GiB, its sizes in ZIP64 fields of both the
// local header and the central record, with triangles on both sides of the
// 4 GiB mark: the whole part is read and the payload found.
TEST(DetectWatermark, ReadsADeflatedPartWithZip64Sizes) {
  const std::vector<uint8_t> key = Bytes("key");
  const MarkedModel model(400, Bytes("Z64"), key);
  const std::string padding(1 << 20, '\n');
  const hostile_zip::Bomb part =
      hostile_zip::RepeatedDeflate(model.Xml(0, 200), padding, 4097, model.Xml(200, 200));
  ASSERT_GT(part.inflated_size, uint64_t{1} << 32);
  hostile_zip::Archive zip;
  zip.Entry("3D/3dmodel.model", 8, part.compressed, part.inflated_size);
  const std::vector<uint8_t> data = zip.Finish();
  ASSERT_EQ(FindZipEntries(data).at(0).uncompressed_size, part.inflated_size);
  const WatermarkResult result = DetectWatermark(data, key);
  EXPECT_TRUE(result.has_l1_payload);
  EXPECT_EQ(result.payload, Bytes("Z64"));
}

// Records naming a local entry that an earlier part in the reading order
// names already are passed over: the entry is read once, at its first place,
// also when the parts are taken from the directory a few at a time.
TEST(DetectWatermark, RepeatedRecordsReadTheirEntryOnce) {
  const std::vector<uint8_t> key = Bytes("key");
  const MarkedModel model(400, Bytes("R"), key);
  const std::vector<uint8_t> first = watermark_test::RawDeflate(model.Xml(0, 150));
  const std::vector<uint8_t> second = watermark_test::RawDeflate(model.Xml(150, 250));
  const uint64_t first_size = model.Xml(0, 150).size();
  const uint64_t second_size = model.Xml(150, 250).size();
  hostile_zip::Archive zip;
  const uint64_t a = zip.Local("a", 8, first, first_size);
  const uint64_t b = zip.Local("b", 8, second, second_size);
  // Reading order: object 1 (a), object 2 (a again), object 3 (b), then more
  // records of both under later keys.
  zip.Central("3D/Objects/object_3.model", 8, second.size(), second_size, b);
  zip.Central("3D/Objects/object_2.model", 8, first.size(), first_size, a);
  zip.Central("3D/Objects/object_1.model", 8, first.size(), first_size, a);
  for (int i = 0; i < 40; ++i) {
    zip.Central("3D/Objects/object_9.model", 8, first.size(), first_size, a);
    zip.Central("3D/Objects/object_9.model", 8, second.size(), second_size, b);
  }
  const std::vector<uint8_t> data = zip.Finish();
  const std::vector<uint8_t> expected = ReadTriangles(data).index_rotations;
  for (const size_t per_pass : {kModelPartsPerPass, size_t{1}, size_t{2}, size_t{3}, size_t{50}}) {
    SCOPED_TRACE(per_pass);
    DetectionWork work;
    const std::vector<uint8_t> values = ReadTriangles(data, &work, per_pass).index_rotations;
    EXPECT_EQ(values.size(), 400u);
    EXPECT_EQ(values, expected);
    EXPECT_EQ(work.parts_read, 2u);
    EXPECT_EQ(work.bytes_inflated, first_size + second_size);
  }
  EXPECT_EQ(DetectWatermark(data, key).payload, Bytes("R"));
}

// Local headers stacked over one shared deflate stream: each is a distinct
// entry, but reading them all would inflate the stream once per header. The
// part data read never adds up to more than the archive.
TEST(DetectWatermark, EntriesOverlappingEarlierDataAreNotReadAgain) {
  constexpr uint64_t kInflated = 64 << 20;
  const std::vector<uint8_t> data = hostile_zip::OverlappingEntries(kInflated, 64);
  ASSERT_EQ(FindZipEntries(data).size(), 64u);
  DetectionWork work;
  ReadTriangles(data, &work);
  EXPECT_LE(work.bytes_consumed, data.size());
  EXPECT_GE(work.bytes_inflated, kInflated);  // the first entry is read whole
  EXPECT_LT(work.bytes_inflated, 2 * kInflated);
}

// Many parts through one inflater and one scanner, deflated and stored mixed,
// with damaged parts between them (one stops inside a triangle tag, one is
// not deflate data at all): every sound part reads as if it were alone.
TEST(DetectWatermark, ManyPartsThroughOneInflater) {
  const std::vector<uint8_t> key = Bytes("key");
  constexpr size_t kParts = 300;
  constexpr size_t kPerPart = 3;
  const MarkedModel model(kParts * kPerPart, Bytes("many"), key);
  HandZip zip;
  for (size_t i = 0; i < kParts; ++i) {
    const std::string name = "3D/Objects/object_" + std::to_string(2 * i + 2) + ".model";
    const std::string xml = model.Xml(i * kPerPart, kPerPart);
    if (i % 3 == 2) {
      zip.Stored(name, xml);
    } else {
      zip.Deflated(name, xml);
    }
    if (i % 50 == 7) {
      // A part that ends inside a tag whose rest would start the next part.
      const std::string cut = "<triangles><triangle v1=\"1\" v2=\"2\"";
      auto& broken = zip.Deflated("3D/Objects/object_" + std::to_string(2 * i + 3) + ".model", cut);
      broken.stored.resize(broken.stored.size() - 2);
    }
    if (i % 50 == 31) {
      zip.Deflated("3D/Objects/object_" + std::to_string(2 * i + 3) + ".model", xml).stored.assign(20, 0xFF);
    }
  }
  const std::vector<uint8_t> data = zip.Build();
  const std::vector<uint8_t> expected = ReadTriangles(data).index_rotations;
  EXPECT_EQ(expected.size(), kParts * kPerPart);
  // Parts taken from the directory in passes keep the same reading order.
  for (const size_t per_pass : {size_t{1}, size_t{7}, size_t{64}}) {
    EXPECT_EQ(ReadTriangles(data, nullptr, per_pass).index_rotations, expected) << per_pass;
  }
  EXPECT_EQ(DetectWatermark(data, key).payload, Bytes("many"));
}

}  // namespace
}  // namespace ovelund_3mf::detail
