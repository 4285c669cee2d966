// Tests of detection over packages: the marker search, and the payload read
// from hand-built archives of other writers, damaged or hostile ones included.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "format/package_marker.hpp"
#include "ovelund_3mf/errors.hpp"
#include "ovelund_3mf/watermark.hpp"
#include "watermark/embed.hpp"
#include "detect/read_triangles.hpp"
#include "model_text/text_budget.hpp"
#include "zip/zip_reader.hpp"
#include "hostile_zip.hpp"
#include "watermark_fixtures.hpp"

namespace ovelund_3mf::detail {
namespace {

using watermark_test::Bytes;
using watermark_test::HandModelXml;
using watermark_test::HandZip;
using watermark_test::Patch;
using watermark_test::TriangleDocument;
using watermark_test::TwoEntryArchive;
using watermark_test::VariedTriangles;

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

// A document of `count` triangles watermarked with `payload`, its rotation
// stream and the model XML text that carries it, written without the library.
struct MarkedModel {
  TriangleDocument doc;
  std::vector<uint8_t> stream;

  MarkedModel(size_t count, const std::vector<uint8_t>& payload, const std::vector<uint8_t>& key) {
    doc.AddMesh(VariedTriangles(count));
    stream = watermark_impl::EmbedFrame(doc.doc, {payload, key, 3}).rows;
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

// A package file is read as its bytes are; what cannot be read as a regular
// file is an IOError that names it.
TEST(DetectWatermark, ReadsAPackageFile) {
  const std::vector<uint8_t> key = Bytes("key");
  const MarkedModel model(400, Bytes("P"), key);
  HandZip zip;
  zip.Deflated("3D/3dmodel.model", model.Xml());
  const std::vector<uint8_t> package = zip.Build();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("ovelund_detect_file_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "in.3mf";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
  const WatermarkResult result = DetectWatermarkInFile(file, key);
  EXPECT_EQ(result.payload, Bytes("P"));
  EXPECT_EQ(HasL2SignatureInFile(file), HasL2Signature(package));
  for (const auto& [path, reason] : {std::pair{dir, "is a directory"}, std::pair{dir / "missing", "No such file"}}) {
    try {
      DetectWatermarkInFile(path, key);
      ADD_FAILURE() << "no IOError for " << path;
    } catch (const IOError& e) {
      EXPECT_NE(std::string(e.what()).find(path.native() + ": " + reason), std::string::npos) << e.what();
    }
  }
  std::filesystem::remove_all(dir);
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

// Damaged directories are read by one rule: the records the directory holds,
// whatever count its end records declare, and of model parts that name one
// part (names compared without regard to case) the first in directory order,
// as lib3mf reads it, even when the other would be read earlier.
TEST(ReadTriangles, DamagedDirectoriesByOneRule) {
  struct Case {
    const char* name;
    const char* first;
    size_t first_triangles;
    const char* second;
    size_t second_triangles;
    watermark_test::HandTail tail;
    size_t read;
  };
  const Case cases[] = {
      {"distinct parts", "3D/Objects/object_1.model", 32, "3D/Objects/object_2.model", 1058, {}, 1090},
      {"repeated name", "3D/3dmodel.model", 32, "3D/3dmodel.model", 1058, {}, 32},
      {"repeated name, the larger first", "3D/3dmodel.model", 1058, "3D/3dmodel.model", 32, {}, 1058},
      {"names differing in case", "3D/Objects/a.model", 32, "3D/Objects/A.model", 1058, {}, 32},
      {"the later in another case reads earlier", "3D/Objects/object_1.model", 32,
       "3D/Objects/OBJECT_1.model", 1058, {}, 32},
      {"an entry that is no model part", "3D/3DMODEL.MODEL", 1058, "3D/3dmodel.model", 32, {}, 32},
      {"count smaller", "3D/Objects/object_1.model", 32, "3D/Objects/object_2.model", 1058, {1, false, ""}, 1090},
      {"count zero", "3D/Objects/object_1.model", 32, "3D/Objects/object_2.model", 1058, {0, false, ""}, 1090},
      {"count larger", "3D/Objects/object_1.model", 32, "3D/Objects/object_2.model", 1058, {7, false, ""}, 1090},
      {"ZIP64 count smaller", "3D/Objects/object_1.model", 32, "3D/Objects/object_2.model", 1058,
       {1, true, ""}, 1090},
      {"ZIP64 count larger", "3D/Objects/object_1.model", 32, "3D/Objects/object_2.model", 1058,
       {70000, true, ""}, 1090},
  };
  for (const Case& c : cases) {
    HandZip zip;
    zip.Deflated(c.first, HandModelXml(VariedTriangles(c.first_triangles), {}));
    zip.Deflated(c.second, HandModelXml(VariedTriangles(c.second_triangles), {}));
    EXPECT_EQ(ReadTriangles(zip.Build(c.tail)).index_rotations.size(), c.read) << c.name;
  }
}

// Of two model parts of one name, the first in directory order carries the
// payload that is found.
TEST(DetectWatermark, ReadsTheFirstOfARepeatedPart) {
  const std::vector<uint8_t> key = Bytes("key");
  const MarkedModel first(400, Bytes("first"), key);
  const MarkedModel second(1200, Bytes("second"), key);
  for (const bool first_ahead : {true, false}) {
    HandZip zip;
    zip.Deflated("3D/3dmodel.model", (first_ahead ? first : second).Xml());
    zip.Deflated("3D/3DModel.model", (first_ahead ? second : first).Xml());
    zip.Stored("_rels/.rels", "<Relationships><Relationship Target=\"/3D/3DModel.model\" Id=\"r\" "
                              "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>"
                              "</Relationships>");
    EXPECT_EQ(DetectWatermark(zip.Build(), key).payload, Bytes(first_ahead ? "first" : "second"));
  }
}

// A part whose text runs past the budget of the package's size is read up
// to the budget, and what was read is kept: its triangles and payload.
TEST(DetectWatermark, ReadsTextUpToTheBudgetAndKeepsIt) {
  const std::vector<uint8_t> key = Bytes("key");
  const MarkedModel model(400, Bytes("kept"), key);
  std::string text = model.Xml();
  const size_t tail = text.find("</triangles>");
  const hostile_zip::Bomb bomb =
      hostile_zip::RepeatedDeflate(text.substr(0, tail), std::string(1 << 20, ' '), 256, text.substr(tail));
  hostile_zip::Archive zip;
  zip.Entry("3D/3dmodel.model", 8, bomb.compressed, bomb.inflated_size);
  const std::vector<uint8_t> data = zip.Finish();
  ASSERT_GT(bomb.inflated_size, InflatedTextBudget(data.size()));
  DetectionWork work;
  EXPECT_EQ(ReadTriangles(data, &work).index_rotations.size(), 400u);
  EXPECT_EQ(work.bytes_inflated, InflatedTextBudget(data.size()));
  EXPECT_EQ(DetectWatermark(data, key).payload, Bytes("kept"));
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
// 4 GiB mark, in a package large enough for the text budget: the whole part
// is read and the payload found.
TEST(DetectWatermark, ReadsADeflatedPartWithZip64Sizes) {
  const std::vector<uint8_t> key = Bytes("key");
  const MarkedModel model(400, Bytes("Z64"), key);
  const std::string padding(1 << 20, '\n');
  const hostile_zip::Bomb part =
      hostile_zip::RepeatedDeflate(model.Xml(0, 200), padding, 4097, model.Xml(200, 200));
  ASSERT_GT(part.inflated_size, uint64_t{1} << 32);
  hostile_zip::Archive zip;
  zip.Entry("3D/3dmodel.model", 8, part.compressed, part.inflated_size);
  const std::vector<uint8_t> padding_entry(part.inflated_size / kTextBytesPerPackageByte);
  zip.Entry("Metadata/padding.bin", 0, padding_entry, padding_entry.size());
  const std::vector<uint8_t> data = zip.Finish();
  ASSERT_EQ(watermark_test::DirectoryEntries(data).at(0).uncompressed_size, part.inflated_size);
  ASSERT_GE(InflatedTextBudget(data.size()), part.inflated_size);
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
// part data read never adds up to more than the archive, and the text to no
// more than the budget of its size: the first entry is read up to the
// budget, and nothing after it.
TEST(DetectWatermark, EntriesOverlappingEarlierDataAreNotReadAgain) {
  constexpr uint64_t kInflated = 64 << 20;
  const std::vector<uint8_t> data = hostile_zip::OverlappingEntries(kInflated, 64);
  ASSERT_EQ(watermark_test::DirectoryEntries(data).size(), 64u);
  ASSERT_LT(InflatedTextBudget(data.size()), kInflated);
  DetectionWork work;
  ReadTriangles(data, &work);
  EXPECT_LE(work.bytes_consumed, data.size());
  EXPECT_EQ(work.bytes_inflated, InflatedTextBudget(data.size()));
  EXPECT_EQ(work.parts_read, 1u);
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
      broken.stored.erase(broken.stored.end() - 2, broken.stored.end());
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
