// Tests of the ZIP64 records: offsets and sizes past 4 GiB, more than 65535 entries.
//
// Archives past 4 GiB are written into a stream that counts every byte but keeps only
// the first few kilobytes and everything after a mark set by the test, so neither the
// disk nor the memory has to hold them.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "format/package_marker.hpp"
#include "ovelund_3mf/write_options.hpp"
#include "zip/zip_records.hpp"
#include "zip/zip_writer.hpp"
#include "zip_reader.hpp"

namespace {

using ovelund_3mf::WriteOptions;
using ovelund_3mf::detail::kPackageMarkerField;
using ovelund_3mf::detail::StreamingZipWriter;
using ByteVector = std::vector<uint8_t>;

// Each test writes an archive, or a single local header, and reads the bytes back with the
// zip_test reader to compare the fields with offsets worked out by hand. The streaming tests feed
// zeros past the 32-bit limit into a WindowBuffer, mark its tail near the boundary, and parse the
// tail with its base offset, so positions stay those of the full archive. Checksums come from
// ZeroCrc, which never needs the whole data. The Expect helpers hold the two header forms, classic
// and ZIP64, and the fixed layout of the end records.
constexpr uint64_t k4GiB = uint64_t{1} << 32;
// 64 of these blocks make exactly 4 GiB, so 65 blocks pass the limit by one block. A block's
// length also fits zlib's 32-bit length argument.
constexpr size_t kBlockSize = size_t{64} << 20;

// Counts every byte; keeps the first `head_capacity` bytes and every byte after the mark.
class WindowBuffer : public std::streambuf {
 public:
  explicit WindowBuffer(size_t head_capacity) : head_capacity_(head_capacity) {}

  // Keeps every byte written from now on; the tail starts at archive offset Count().
  void MarkTail() {
    // From here on, the byte at archive offset p is tail_[p - tail_base_]. Call this once per
    // buffer: a second call would move the base while tail_ still holds the older bytes.
    keeping_tail_ = true;
    tail_base_ = count_;
  }
  uint64_t Count() const { return count_; }
  const ByteVector& Head() const { return head_; }
  const ByteVector& Tail() const { return tail_; }
  uint64_t TailBase() const { return tail_base_; }

 protected:
  // The buffer never sets a put area, so bytes arrive here or in overflow() at once and Count() is
  // exact without a flush. Returning the full count keeps the stream from going bad.
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    Take(data, static_cast<size_t>(count));
    return count;
  }
  int_type overflow(int_type ch) override {
    // An eof argument carries no character to store; not_eof() returns a value that means success.
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    Take(&c, 1);
    return ch;
  }

 private:
  void Take(const char* data, size_t count) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    if (head_.size() < head_capacity_) {
      // A write that crosses the capacity is cut: with 4000 of 4096 bytes kept, a write of 200
      // adds 96 to the head.
      const size_t taken = std::min(count, head_capacity_ - head_.size());
      head_.insert(head_.end(), bytes, bytes + taken);
    }
    // Independent of the head, so a byte written after an early mark can be in both windows.
    if (keeping_tail_) tail_.insert(tail_.end(), bytes, bytes + count);
    count_ += count;
  }

  size_t head_capacity_;
  ByteVector head_;
  ByteVector tail_;
  bool keeping_tail_ = false;
  uint64_t tail_base_ = 0;
  uint64_t count_ = 0;
};

WriteOptions StoreOptions() {
  WriteOptions options;
  // With Store the compressed size equals the input size, which lets the tests compute each offset
  // in advance.
  options.compression = WriteOptions::Compression::Store;
  return options;
}

// CRC-32 of `length` zero bytes, combined from the CRC of one block.
uint32_t ZeroCrc(uint64_t length) {
  static const ByteVector block(kBlockSize, 0);
  // Static, so the block is hashed once for all calls; each further 64 MiB costs only a combine
  // step.
  static const uLong block_crc = crc32(0, block.data(), static_cast<uInt>(block.size()));
  uLong crc = 0;
  for (; length >= kBlockSize; length -= kBlockSize) {
    // crc32_combine() takes the CRCs of two adjacent pieces and the length of the second. For 4
    // GiB + 1000 the loop runs 64 times and leaves 1000 bytes.
    crc = crc32_combine(crc, block_crc, static_cast<z_off_t>(kBlockSize));
  }
  // The rest is shorter than the block, so the read stays inside it. A rest of zero has CRC 0 and
  // leaves the combined value unchanged.
  const uLong rest = crc32(0, block.data(), static_cast<uInt>(length));
  return static_cast<uint32_t>(crc32_combine(crc, rest, static_cast<z_off_t>(length)));
}

// Feeds `size` zero bytes to the open streamed entry in 64 MiB chunks.
void WriteZeros(StreamingZipWriter& writer, uint64_t size) {
  static const ByteVector block(kBlockSize, 0);
  while (size > 0) {
    // The minimum is taken in 64 bits before narrowing, so a size above 4 GiB cannot be truncated
    // first.
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size, block.size()));
    writer.WriteChunk(block.data(), chunk);
    size -= chunk;
  }
}

uint64_t ReadLe(const ByteVector& bytes, size_t pos, int width) {
  uint64_t value = 0;
  // Goes from the highest byte down, shifting each time: bytes 18 00 at width 2 give 0x0018, which
  // is 24. There is no bounds check, so callers assert the length of the field first.
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[pos + static_cast<size_t>(i)];
  return value;
}

// A central header that needs ZIP64: version 45, saturated fields, the 28-byte field.
void ExpectZip64Header(const zip_test::CentralHeader& entry, uint64_t uncompressed_size,
                       uint64_t compressed_size, uint64_t local_header_offset) {
  SCOPED_TRACE(entry.name);
  EXPECT_EQ(entry.version_made_by, 45);
  EXPECT_EQ(entry.version_needed, 45);
  // All three fields are expected saturated even if only one value is too large; a tiny entry past
  // 4 GiB has its sizes moved to the extra field too.
  EXPECT_EQ(entry.compressed_size32, 0xFFFFFFFFu);
  EXPECT_EQ(entry.uncompressed_size32, 0xFFFFFFFFu);
  EXPECT_EQ(entry.local_header_offset32, 0xFFFFFFFFu);
  // Two bytes of id, two of length and three 8-byte values make 28. The assertion leaves this
  // helper before the reads below could run past a shorter field.
  ASSERT_EQ(entry.extra.size(), 28u);
  EXPECT_EQ(ReadLe(entry.extra, 0, 2), 0x0001u);
  EXPECT_EQ(ReadLe(entry.extra, 2, 2), 24u);
  EXPECT_EQ(ReadLe(entry.extra, 4, 8), uncompressed_size);
  EXPECT_EQ(ReadLe(entry.extra, 12, 8), compressed_size);
  EXPECT_EQ(ReadLe(entry.extra, 20, 8), local_header_offset);
}

// A local header whose sizes need ZIP64: version 45, saturated sizes, and a
// ZIP64 field with both sizes first in its extra field.
void ExpectZip64LocalHeader(const zip_test::LocalHeader& local, uint64_t uncompressed_size,
                            uint64_t compressed_size) {
  SCOPED_TRACE(local.name);
  EXPECT_EQ(local.version_needed, 45);
  EXPECT_EQ(local.compressed_size, 0xFFFFFFFFu);
  EXPECT_EQ(local.uncompressed_size, 0xFFFFFFFFu);
  // At least 20 rather than exactly 20, because the package marker may follow. The local form
  // holds two values, 16 bytes, and no offset.
  ASSERT_GE(local.extra.size(), 20u);
  EXPECT_EQ(ReadLe(local.extra, 0, 2), 0x0001u);
  EXPECT_EQ(ReadLe(local.extra, 2, 2), 16u);
  EXPECT_EQ(ReadLe(local.extra, 4, 8), uncompressed_size);
  EXPECT_EQ(ReadLe(local.extra, 12, 8), compressed_size);
}

// Takes one size for both fields, so it suits stored entries only. A value of 0xFFFFFFFF is
// accepted here as a real value, told from a placeholder by the empty extra field.
void ExpectClassicHeader(const zip_test::CentralHeader& entry, uint64_t size,
                         uint64_t local_header_offset) {
  SCOPED_TRACE(entry.name);
  EXPECT_EQ(entry.version_made_by, 20);
  EXPECT_EQ(entry.version_needed, 20);
  EXPECT_EQ(entry.compressed_size32, size);
  EXPECT_EQ(entry.uncompressed_size32, size);
  EXPECT_EQ(entry.local_header_offset32, local_header_offset);
  EXPECT_TRUE(entry.extra.empty());
}

// The ZIP64 end record and locator after the directory, then the end record.
void ExpectZip64EndRecords(const zip_test::Archive& archive, uint64_t count, uint64_t archive_end) {
  // Both optionals must be filled before they are dereferenced below.
  ASSERT_TRUE(archive.zip64_end.has_value());
  ASSERT_TRUE(archive.locator.has_value());
  const zip_test::Zip64EndRecord& record = *archive.zip64_end;
  const uint64_t cd_end = archive.cd_offset + archive.cd_size;
  EXPECT_EQ(record.offset, cd_end);
  // The record is 56 bytes long, but its size field leaves out the 4-byte signature and the 8
  // bytes of the field itself.
  EXPECT_EQ(record.rest_size, 44u);
  EXPECT_EQ(record.version_made_by, 45);
  EXPECT_EQ(record.version_needed, 45);
  EXPECT_EQ(record.disk, 0u);
  EXPECT_EQ(record.cd_disk, 0u);
  EXPECT_EQ(record.entries_on_disk, count);
  EXPECT_EQ(record.total_entries, count);

  const zip_test::Zip64Locator& locator = *archive.locator;
  // The records lie back to back: 56 bytes of ZIP64 record, 20 of locator, so the end record
  // starts 76 bytes after the directory.
  EXPECT_EQ(locator.offset, cd_end + 56);
  EXPECT_EQ(locator.record_disk, 0u);
  EXPECT_EQ(locator.record_offset, cd_end);
  EXPECT_EQ(locator.total_disks, 1u);

  const zip_test::EndRecord& end = archive.end;
  EXPECT_EQ(end.offset, cd_end + 76);
  // The end record is 22 bytes without a comment, so this shows that nothing follows it.
  EXPECT_EQ(end.offset + 22, archive_end);
  EXPECT_EQ(end.disk, 0);
  EXPECT_EQ(end.cd_disk, 0);
  // Counts that do not fit are saturated: 65536 becomes 0xFFFF, while 3 stays 3.
  const uint16_t count16 = count > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(count);
  EXPECT_EQ(end.entries_on_disk, count16);
  EXPECT_EQ(end.total_entries, count16);
  EXPECT_EQ(end.cd_size, archive.cd_size);  // directories here stay below 4 GiB
  EXPECT_EQ(end.cd_offset, archive.cd_offset >= k4GiB ? 0xFFFFFFFFu : archive.cd_offset);
  EXPECT_EQ(end.comment_length, 0);
}

TEST(Zip64, EntryOf4GiBAndAnEntryBeyondIt) {
  WindowBuffer sink(4096);
  std::ostream stream(&sink);
  StreamingZipWriter writer(stream, StoreOptions());
  const std::string big_name = "big.bin";
  // 65 * 64 MiB = 4362076160 bytes, which is 4 GiB + 67108864.
  const uint64_t big_size = 65 * uint64_t{kBlockSize};
  writer.BeginDeflateEntry(big_name);
  WriteZeros(writer, big_size);
  // Marked before EndEntry() so that the tail begins with the data descriptor. Marking later would
  // lose it and break the offsets derived from the base.
  sink.MarkTail();
  writer.EndEntry();
  const std::string model = "<model>small</model>";
  writer.WriteWholeEntry("3D/3dmodel.model", model);
  writer.Finalize();
  ASSERT_EQ(writer.BytesWritten(), sink.Count());

  // The first local header is unchanged by ZIP64: version 20, zeros for a streamed entry.
  const zip_test::LocalHeader big_local = zip_test::ReadLocalHeader(sink.Head(), 0);
  EXPECT_EQ(big_local.version_needed, 20);
  // Bit 3 says that the sizes and CRC follow the data, as the header goes out before they are
  // known.
  EXPECT_EQ(big_local.flags, 8);
  EXPECT_EQ(big_local.method, 0);
  EXPECT_EQ(big_local.compressed_size, 0u);
  EXPECT_EQ(big_local.uncompressed_size, 0u);
  EXPECT_EQ(big_local.name, big_name);
  // Ties the mark to the end of the data; the offsets below depend on it.
  ASSERT_EQ(sink.TailBase(), big_local.data_offset + big_size);

  // The descriptor keeps 32-bit sizes: their low 32 bits.
  const ByteVector& tail = sink.Tail();
  const uint64_t base = sink.TailBase();
  const zip_test::DataDescriptor descriptor = zip_test::ReadDataDescriptor(tail, base, base);
  EXPECT_EQ(descriptor.crc32, ZeroCrc(big_size));
  // 4362076160 - 4294967296 = 67108864, the part that is left in 32 bits.
  EXPECT_EQ(descriptor.compressed_size, big_size - k4GiB);
  EXPECT_EQ(descriptor.uncompressed_size, big_size - k4GiB);

  // The second local header lies past 4 GiB and still reads version 20.
  const uint64_t model_offset = base + 16;
  const zip_test::LocalHeader model_local = zip_test::ReadLocalHeader(tail, model_offset, base);
  EXPECT_EQ(model_local.version_needed, 20);
  EXPECT_EQ(model_local.flags, 0);
  EXPECT_EQ(model_local.compressed_size, model.size());
  EXPECT_EQ(model_local.uncompressed_size, model.size());
  EXPECT_EQ(model_local.extra, ByteVector(kPackageMarkerField.begin(), kPackageMarkerField.end()));

  const zip_test::Archive archive = zip_test::ReadArchive(tail, base);
  ASSERT_EQ(archive.entries.size(), 2u);
  const zip_test::CentralHeader& big = archive.entries[0];
  EXPECT_EQ(big.name, big_name);
  EXPECT_EQ(big.flags, 8);
  EXPECT_EQ(big.crc32, ZeroCrc(big_size));
  ExpectZip64Header(big, big_size, big_size, 0);
  const zip_test::CentralHeader& small = archive.entries[1];
  EXPECT_EQ(small.name, "3D/3dmodel.model");
  EXPECT_EQ(small.flags, 0);
  // Only the offset is too large here, yet the 20-byte sizes are expected in the ZIP64 field as
  // well.
  ExpectZip64Header(small, model.size(), model.size(), model_offset);
  const ByteVector extracted = zip_test::ExtractEntry(tail, small, base);
  EXPECT_EQ(std::string(extracted.begin(), extracted.end()), model);

  // The whole entry has no descriptor, so the directory starts right after its data.
  EXPECT_EQ(archive.cd_offset, model_local.data_offset + model.size());
  ExpectZip64EndRecords(archive, 2, sink.Count());
}

TEST(Zip64, OffsetOfExactly0xFFFFFFFFStaysClassic) {
  WindowBuffer sink(4096);
  std::ostream stream(&sink);
  StreamingZipWriter writer(stream, StoreOptions());
  // Header (30 + 1), data, descriptor (16): the next entry starts at 0xFFFFFFFF.
  const uint64_t first_size = 0xFFFFFFFFu - 31 - 16;
  writer.BeginDeflateEntry("a");
  WriteZeros(writer, first_size);
  writer.EndEntry();
  ASSERT_EQ(writer.BytesWritten(), 0xFFFFFFFFu);
  sink.MarkTail();
  writer.WriteWholeEntry("b", std::string("hello"));
  writer.WriteWholeEntry("c", std::string("world!"));
  writer.Finalize();

  const uint64_t base = sink.TailBase();
  const zip_test::Archive archive = zip_test::ReadArchive(sink.Tail(), base);
  ASSERT_EQ(archive.entries.size(), 3u);
  ExpectClassicHeader(archive.entries[0], first_size, 0);
  ExpectClassicHeader(archive.entries[1], 5, 0xFFFFFFFFu);
  // Entry "b" takes 30 + 1 + 5 = 36 bytes, which puts "c" at 4294967331, the first offset here
  // that no longer fits 32 bits.
  ExpectZip64Header(archive.entries[2], 6, 6, uint64_t{0xFFFFFFFF} + 36);
  EXPECT_EQ(zip_test::ReadLocalHeader(sink.Tail(), uint64_t{0xFFFFFFFF} + 36, base).name, "c");
  ExpectZip64EndRecords(archive, 3, sink.Count());
}

TEST(Zip64, WholeEntryOf4GiBIsStoredAndTheDeflatedEntryAfterItUsesZip64) {
  const size_t size = k4GiB + 1000;
  // Untouched anonymous pages read as zeros without taking memory.
  void* zeros = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  madvise(zeros, size, MADV_HUGEPAGE);  // fewer page faults where supported; optional
  std::string model;
  // Repetitive text, so that deflate is sure to shrink it and the two sizes differ.
  for (int i = 0; i < 2000; ++i)
    model += "<triangle v1=\"" + std::to_string(i) + "\" v2=\"1\" v3=\"2\" />\n";
  WindowBuffer sink(4096);
  std::ostream stream(&sink);
  WriteOptions options;
  options.compression = WriteOptions::Compression::Deflate;
  {
    // The inner block destroys the writer before munmap(), while the memory given to it is still
    // mapped.
    StreamingZipWriter writer(stream, options);
    writer.WriteWholeEntry("zeros.bin",
                           std::span<const uint8_t>(static_cast<uint8_t*>(zeros), size));
    // The tail starts at the streamed entry's local header, so `base` serves below as that entry's
    // offset.
    sink.MarkTail();
    writer.BeginDeflateEntry("3D/3dmodel.model");
    writer.WriteChunk(model.data(), model.size());
    writer.EndEntry();
    writer.Finalize();
  }
  munmap(zeros, size);

  // Too large for zlib's 32-bit counters: stored, its CRC taken over every byte.
  // Its local header carries the real sizes in a ZIP64 field.
  const zip_test::LocalHeader local = zip_test::ReadLocalHeader(sink.Head(), 0);
  EXPECT_EQ(local.method, 0);
  EXPECT_EQ(local.crc32, ZeroCrc(size));
  ExpectZip64LocalHeader(local, size, size);
  // Just the ZIP64 field: this name gets no package marker.
  EXPECT_EQ(local.extra.size(), 20u);
  ASSERT_EQ(sink.TailBase(), local.data_offset + size);

  const uint64_t base = sink.TailBase();
  const zip_test::Archive archive = zip_test::ReadArchive(sink.Tail(), base);
  ASSERT_EQ(archive.entries.size(), 2u);
  const zip_test::CentralHeader& big = archive.entries[0];
  EXPECT_EQ(big.method, 0);
  EXPECT_EQ(big.crc32, ZeroCrc(size));
  ExpectZip64Header(big, size, size, 0);

  // Sizes that differ show the order of the ZIP64 field's values.
  const zip_test::CentralHeader& streamed = archive.entries[1];
  EXPECT_EQ(streamed.method, 8);
  EXPECT_EQ(streamed.flags, 8);
  // Guarantees that the two sizes differ; if they were equal, swapped values would pass unnoticed.
  ASSERT_LT(streamed.compressed_size, model.size());
  ExpectZip64Header(streamed, model.size(), streamed.compressed_size, base);
  const zip_test::LocalHeader streamed_local = zip_test::ReadLocalHeader(sink.Tail(), base, base);
  EXPECT_EQ(streamed_local.version_needed, 20);
  EXPECT_EQ(streamed_local.extra, ByteVector(kPackageMarkerField.begin(), kPackageMarkerField.end()));
  const ByteVector extracted = zip_test::ExtractEntry(sink.Tail(), streamed, base);
  EXPECT_EQ(std::string(extracted.begin(), extracted.end()), model);
  ExpectZip64EndRecords(archive, 2, sink.Count());
}

// The local header of a whole entry holds its final sizes; from 4 GiB on they
// need the ZIP64 field there, or readers take the truncated 32-bit sizes.
TEST(Zip64, WholeEntryLocalHeaderCarriesSizesOf4GiBAndMore) {
  struct Case {
    const char* name;
    uint64_t compressed;
    uint64_t uncompressed;
    bool zip64;
  };
  // The first case sits on the last value that fits 32 bits. The next two show that one large size
  // moves both into the ZIP64 field. In the last, truncated sizes would read 0 and 1.
  const Case cases[] = {
      {"both below", 0xFFFFFFFFu, 0xFFFFFFFFu, false},
      {"uncompressed only", 12345, k4GiB, true},
      {"compressed only", k4GiB + 7, 99, true},
      {"3D/3dmodel.model", 5 * k4GiB, 6 * k4GiB + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The header is built directly from the fields with no data behind it, so sizes of 20 GiB and
    // more cost nothing.
    ovelund_3mf::detail::ZipRecord fields;
    fields.name = c.name;
    fields.method = 8;
    fields.crc32 = 0xCAFEF00D;
    fields.compressed_size = c.compressed;
    fields.uncompressed_size = c.uncompressed;
    ByteVector out;
    const bool marked = std::string_view(c.name) == "3D/3dmodel.model";
    ovelund_3mf::detail::AppendLocalHeader(out, fields, marked);
    const zip_test::LocalHeader local = zip_test::ReadLocalHeader(out, 0);
    // The header ends where the output ends, so its name and extra lengths match what was
    // appended.
    EXPECT_EQ(local.data_offset, out.size());
    EXPECT_EQ(local.crc32, 0xCAFEF00Du);
    const ByteVector marker(kPackageMarkerField.begin(), kPackageMarkerField.end());
    if (!c.zip64) {
      EXPECT_EQ(local.version_needed, 20);
      EXPECT_EQ(local.compressed_size, c.compressed);
      EXPECT_EQ(local.uncompressed_size, c.uncompressed);
      EXPECT_TRUE(local.extra.empty());
      continue;
    }
    ExpectZip64LocalHeader(local, c.uncompressed, c.compressed);
    // The package marker follows the ZIP64 field unchanged.
    const ByteVector after(local.extra.begin() + 20, local.extra.end());
    EXPECT_EQ(after, marked ? marker : ByteVector());
  }
}

TEST(Zip64, MoreThan65535EntriesAddTheZip64EndRecords) {
  // 65535 is the last count that fits the 16-bit fields; one more entry must bring in the ZIP64
  // records.
  for (const uint64_t count : {uint64_t{65535}, uint64_t{65536}}) {
    SCOPED_TRACE(count);
    ByteVector out;
    StreamingZipWriter writer(out, {});
    for (uint64_t i = 0; i < count; ++i) writer.WriteWholeEntry(std::to_string(i), std::string());
    writer.Finalize();

    const zip_test::Archive archive = zip_test::ReadArchive(out);
    ASSERT_EQ(archive.entries.size(), count);
    uint64_t local_header_offset = 0;
    for (uint64_t i = 0; i < count; ++i) {
      const zip_test::CentralHeader& entry = archive.entries[i];
      // Assertions rather than expectations, so a wrong offset stops the test instead of failing
      // again for thousands of later entries.
      ASSERT_EQ(entry.name, std::to_string(i));
      ASSERT_EQ(entry.local_header_offset32, local_header_offset);
      ASSERT_EQ(entry.version_made_by, 20);
      ASSERT_TRUE(entry.extra.empty());
      // An empty entry is only its header and name. Names "0" to "9" take 31 bytes each, so entry
      // "10" starts at 310.
      local_header_offset += 30 + entry.name.size();
    }
    EXPECT_EQ(archive.cd_offset, local_header_offset);
    if (count > 65535) {
      ExpectZip64EndRecords(archive, count, out.size());
    } else {
      // 0xFFFF is the true count here, not a placeholder, so no locator may appear and the end
      // record directly follows the directory.
      EXPECT_FALSE(archive.locator.has_value());
      EXPECT_EQ(archive.end.total_entries, count);
      EXPECT_EQ(archive.end.entries_on_disk, count);
      EXPECT_EQ(archive.end.offset, archive.cd_offset + archive.cd_size);
    }
  }
}

}  // namespace
