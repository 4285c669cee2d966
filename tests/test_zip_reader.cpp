// Tests of the ZIP reader behind detection and marking: the central directory
// walk over hand-built archives, and the data of an entry.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zip/zip_reader.hpp"
#include "watermark_fixtures.hpp"

namespace ovelund_3mf::detail {
namespace {

using watermark_test::Bytes;
using watermark_test::HandZip;
using watermark_test::Patch;
using watermark_test::Put;
using watermark_test::TwoEntryArchive;

TEST(ZipDirectory, ReadsEveryField) {
  const std::vector<uint8_t> data = TwoEntryArchive();
  const std::vector<ZipEntry> entries = watermark_test::DirectoryEntries(data);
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

TEST(ZipDirectory, FindsTheEndRecordBeforeAComment) {
  for (size_t length : {1u, 100u, 65535u}) {
    EXPECT_EQ(watermark_test::DirectoryEntries(TwoEntryArchive({std::nullopt, false, std::string(length, 'c')})).size(), 2u)
        << "comment of " << length;
  }
  // An end record further than the longest comment from the end is not looked for.
  std::vector<uint8_t> data = TwoEntryArchive({std::nullopt, false, std::string(65535, 'c')});
  data.push_back('!');
  EXPECT_TRUE(watermark_test::DirectoryEntries(data).empty());
}

TEST(ZipDirectory, NothingWithoutAUsableDirectory) {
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
  for (const Case& c : cases) EXPECT_TRUE(watermark_test::DirectoryEntries(c.data).empty()) << c.name;
}

// The walk visits the records the directory holds, whatever count the end
// records declare; the declared count is told apart for readers that compare.
TEST(ZipDirectory, VisitsTheRecordsThereWhateverCountIsDeclared) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    uint64_t declared;
    bool end_records_agree;
  };
  std::vector<uint8_t> classic_differs = TwoEntryArchive({std::nullopt, true, ""});
  Patch(classic_differs, classic_differs.size() - 22 + 8, 1, 2);  // both 16-bit counts
  Patch(classic_differs, classic_differs.size() - 22 + 10, 1, 2);
  const Case cases[] = {
      {"as many as declared", TwoEntryArchive(), 2, true},
      {"fewer declared", TwoEntryArchive({1, false, ""}), 1, true},
      {"none declared", TwoEntryArchive({0, false, ""}), 0, true},
      {"more declared", TwoEntryArchive({1000, false, ""}), 1000, true},
      {"ZIP64, as many as declared", TwoEntryArchive({std::nullopt, true, ""}), 2, true},
      {"ZIP64, fewer declared", TwoEntryArchive({1, true, ""}), 1, true},
      // A ZIP64 count of 2^62 must not be taken as a size to reserve.
      {"ZIP64, 2^62 declared", TwoEntryArchive({uint64_t{1} << 62, true, ""}), uint64_t{1} << 62, true},
      {"ZIP64 and end record counts differ", classic_differs, 2, false},
  };
  for (const Case& c : cases) {
    const ZipDirectory directory(c.data);
    ASSERT_TRUE(directory.found()) << c.name;
    EXPECT_EQ(watermark_test::DirectoryEntries(c.data).size(), 2u) << c.name;
    EXPECT_EQ(directory.declared_records(), c.declared) << c.name;
    EXPECT_EQ(directory.end_records_agree(), c.end_records_agree) << c.name;
  }
}

TEST(ZipDirectory, Zip64EndRecord) {
  std::vector<uint8_t> data = TwoEntryArchive({std::nullopt, true, ""});
  EXPECT_EQ(watermark_test::DirectoryEntries(data).size(), 2u);

  // A ZIP64 record whose directory wraps past 2^64 is refused, not read.
  const size_t record = data.size() - 22 - 20 - 56;
  std::vector<uint8_t> wrapped = data;
  Patch(wrapped, record + 48, ~uint64_t{0} - 10, 8);
  EXPECT_TRUE(watermark_test::DirectoryEntries(wrapped).empty());

  // A locator pointing nowhere: the end record's own values are kept (here
  // the 0xFFFFFFFF placeholders, which point outside the data).
  std::vector<uint8_t> lost = data;
  Patch(lost, data.size() - 22 - 20 + 8, ~uint64_t{0} - 3, 8);
  EXPECT_TRUE(watermark_test::DirectoryEntries(lost).empty());
}

TEST(ZipDirectory, Zip64ExtraField) {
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
  const std::vector<ZipEntry> entries = watermark_test::DirectoryEntries(data);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].uncompressed_size, 5u);
  EXPECT_EQ(entries[0].compressed_size, 5u);
  EXPECT_EQ(entries[0].local_header_offset, 0u);
  EXPECT_EQ(entries[1].uncompressed_size, 5u);
  EXPECT_EQ(entries[1].local_header_offset, 30u + 1 + 5);
}

TEST(ZipDirectory, ShortZip64FieldReadsWhatItHolds) {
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
  const std::vector<ZipEntry> entries = watermark_test::DirectoryEntries(data);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].uncompressed_size, 77u);
  EXPECT_EQ(entries[0].compressed_size, 0xFFFFFFFFu);
}

TEST(ZipDirectory, RecordsRunningPastTheDirectoryStopTheRead) {
  const std::vector<uint8_t> good = TwoEntryArchive();
  const std::vector<ZipEntry> entries = watermark_test::DirectoryEntries(good);
  const size_t second = 30 + 19 + 8 + 30 + 16 + entries[1].compressed_size + 46 + 19;
  std::vector<uint8_t> long_name = good;
  Patch(long_name, second + 28, 0xFFFF, 2);
  ASSERT_EQ(watermark_test::DirectoryEntries(long_name).size(), 1u);
  std::vector<uint8_t> long_extra = good;
  Patch(long_extra, second + 30, 0xFFFF, 2);
  EXPECT_EQ(watermark_test::DirectoryEntries(long_extra).size(), 1u);
  std::vector<uint8_t> bad_signature = good;
  Patch(bad_signature, second, 0x12345678, 4);
  EXPECT_EQ(watermark_test::DirectoryEntries(bad_signature).size(), 1u);
}

TEST(EntryData, FollowsTheLocalHeader) {
  HandZip zip;
  zip.Stored("n", "abc").local_extra = Bytes("EXTRA");
  std::vector<uint8_t> data = zip.Build();
  ZipEntry entry = watermark_test::DirectoryEntries(data).at(0);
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

// The whole text of the first entry of a name, stored or deflated, within
// the limit; nothing for an entry that is missing, damaged, encrypted, of
// another method or longer than the limit.
TEST(ReadEntryText, TheFirstEntryOfTheNameWhole) {
  const std::string text(3000, 'r');
  HandZip zip;
  zip.Stored("stored", "abc");
  zip.Deflated("deflated", text);
  zip.Stored("stored", "second of the name");
  zip.Deflated("short", text).uncompressed_size = 2000;
  zip.Deflated("long", text).uncompressed_size = 4000;
  zip.Stored("sizes differ", "abc").uncompressed_size = 2;
  zip.Stored("other method", "abc").method = 12;
  zip.Deflated("damaged", text).stored.resize(5);
  const std::vector<uint8_t> data = zip.Build();
  const ZipDirectory directory(data);
  const auto read = [&](std::string_view name, uint64_t limit = 3000) {
    return ReadEntryText(data, directory, name, limit);
  };
  EXPECT_EQ(read("stored"), "abc");
  EXPECT_EQ(read("deflated"), text);
  EXPECT_EQ(read("deflated", 2999), std::nullopt);
  for (const char* name : {"missing", "short", "long", "sizes differ", "other method", "damaged"}) {
    EXPECT_EQ(read(name), std::nullopt) << name;
  }

  std::vector<uint8_t> encrypted = data;
  const size_t first_record = data.size() - 22 - static_cast<size_t>(directory.size());
  Patch(encrypted, first_record + 8, 1, 2);  // the encryption flag of "stored"
  EXPECT_EQ(ReadEntryText(encrypted, ZipDirectory(encrypted), "stored", 3000), std::nullopt);
}

}  // namespace
}  // namespace ovelund_3mf::detail
