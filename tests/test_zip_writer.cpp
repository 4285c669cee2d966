// Tests of the streaming ZIP writer: record layout, compression choices, states, sinks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "format/package_marker.hpp"
#include "ovelund_3mf/errors.hpp"
#include "ovelund_3mf/write_options.hpp"
#include "zip/dos_time.hpp"
#include "scratch_directory.hpp"
#include "zip/zip_writer.hpp"
#include "zip_reader.hpp"

namespace {

using ovelund_3mf::InputError;
using ovelund_3mf::IOError;
using ovelund_3mf::WriteOptions;
using ovelund_3mf::testing::ReadFile;
using ovelund_3mf::detail::kPackageMarkerField;
using ovelund_3mf::detail::StreamingZipWriter;
using Compression = WriteOptions::Compression;
using ByteVector = std::vector<uint8_t>;

// The default threshold of 16384 is what the Auto cases with 16383 and 16384 bytes sit around, so
// changing it moves them off the boundary. The default level of 1 must likewise match the level
// given to ReferenceDeflate when an empty stream is compared.
WriteOptions Options(Compression compression, int level = 1, size_t threshold = 16384) {
  WriteOptions options;
  options.compression = compression;
  options.deflate_level = level;
  options.compression_threshold = threshold;
  return options;
}

ByteVector ToBytes(std::string_view text) { return ByteVector(text.begin(), text.end()); }

// Model-like XML text: compresses well.
ByteVector RepetitiveText(size_t size) {
  // Whole lines are appended until the size is reached or passed, and the final cut leaves exactly
  // `size` bytes, often ending in the middle of a line. A size of 0 skips the loop and gives an
  // empty vector.
  ByteVector out;
  for (int i = 0; out.size() < size; ++i) {
    const std::string line =
        "  <vertex x=\"" + std::to_string(i % 97) + ".5\" y=\"2\" z=\"3\" />\n";
    out.insert(out.end(), line.begin(), line.end());
  }
  out.resize(size);
  return out;
}

// The generator's sequence is fixed by the C++ standard, so the same seed gives the same bytes on
// each run. That lets archives from separate calls be compared byte for byte, while the data stays
// too irregular for deflate to shrink.
ByteVector RandomBytes(size_t size, unsigned seed = 7) {
  std::mt19937 engine(seed);
  ByteVector out(size);
  for (uint8_t& byte : out) byte = static_cast<uint8_t>(engine());
  return out;
}

// Raw deflate of the whole input in one Z_FINISH call, as an independent reference.
ByteVector ReferenceDeflate(const ByteVector& data, int level) {
  z_stream stream{};
  // Negative window bits ask zlib for raw deflate without its header and checksum, which is the
  // form a ZIP entry holds. The results are compared byte for byte with the writer's, so a change
  // to the level, memory level or strategy here can break those comparisons even though both
  // streams still inflate correctly.
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // compressBound covers the worst case, so the single Z_FINISH call below has room to reach
  // Z_STREAM_END and needs no loop for further output.
  ByteVector out(compressBound(static_cast<uLong>(data.size())));
  // The cast is needed because zlib declares next_in as a non-const pointer by default; deflate
  // does not modify its input.
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Runs `body` on a fresh writer and then finalizes it, so `body` must close any entry it opens and
// must not call Finalize itself. Because the vector starts empty, the writer's byte count has to
// equal the vector's size.
ByteVector WriteArchive(const WriteOptions& options,
                        const std::function<void(StreamingZipWriter&)>& body) {
  // Declared before the writer, which keeps appending to it, so that the vector outlives the
  // writer.
  ByteVector out;
  StreamingZipWriter writer(out, options);
  body(writer);
  writer.Finalize();
  EXPECT_EQ(writer.BytesWritten(), out.size());
  return out;
}

// Writes one entry through the streaming calls in their required order: begin, chunks, end.
// `chunk_size` must be above 0, or the loop would not advance.
void StreamEntry(StreamingZipWriter& writer, const std::string& name, const ByteVector& data,
                 size_t chunk_size) {
  writer.BeginDeflateEntry(name);
  // A zero-length chunk inside an open entry must be accepted and leave the result unchanged. For
  // an empty vector this pointer may be null, and the loop below then adds nothing, so this is the
  // entry's sole chunk.
  writer.WriteChunk(data.data(), 0);
  for (size_t pos = 0; pos < data.size(); pos += chunk_size) {
    // The last chunk takes what is left: 100 bytes in chunks of 64 are written as 64 and then 36.
    writer.WriteChunk(data.data() + pos, std::min(chunk_size, data.size() - pos));
  }
  writer.EndEntry();
}

// After a match the search resumes one byte further on, not past the match, so overlapping
// occurrences are counted too.
size_t CountOccurrences(const ByteVector& haystack, std::span<const uint8_t> needle) {
  size_t count = 0;
  for (auto it = haystack.begin();
       (it = std::search(it, haystack.end(), needle.begin(), needle.end())) != haystack.end();
       ++it) {
    ++count;
  }
  return count;
}

TEST(ZipWriterLayout, FinalizeOnFreshWriterWritesOnlyTheEndRecord) {
  const ByteVector out = WriteArchive({}, [](StreamingZipWriter&) {});
  // With no entries, the counts, directory size, directory offset and comment length of the
  // 22-byte end record are all zero, leaving the four signature bytes as the only nonzero ones.
  ByteVector expected(22, 0);
  expected[0] = 0x50;
  expected[1] = 0x4B;
  expected[2] = 0x05;
  expected[3] = 0x06;
  EXPECT_EQ(out, expected);
}

TEST(ZipWriterLayout, EntriesAndDirectoryLineUpWithOffsetsFromTheWritersFirstByte) {
  const ByteVector types = ToBytes("<Types/>");
  const ByteVector model = RepetitiveText(40000);
  const ByteVector rels = ToBytes("<Relationships/>");
  // These 27 bytes stand before the archive. If offsets were counted from the start of the vector
  // instead of the writer's first byte, they would come out 27 too large.
  const std::string prefix = "bytes already in the vector";

  ByteVector out(prefix.begin(), prefix.end());
  StreamingZipWriter writer(out, Options(Compression::Auto));
  // This entry's data is passed as a std::string and the last entry's as a byte vector, so both
  // argument types are exercised.
  writer.WriteWholeEntry("[Content_Types].xml", std::string(types.begin(), types.end()));
  StreamEntry(writer, "3D/3dmodel.model", model, 4096);
  writer.WriteWholeEntry("_rels/.rels", rels);
  writer.Finalize();

  ASSERT_EQ(writer.BytesWritten(), out.size() - prefix.size());
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), out.begin()));
  // Cutting off the prefix makes index 0 the writer's first byte, which is the base of the offsets
  // checked below.
  const std::span<const uint8_t> archive = std::span<const uint8_t>(out).subspan(prefix.size());
  const zip_test::Archive read = zip_test::ReadArchive(archive);

  EXPECT_FALSE(read.locator.has_value());
  EXPECT_EQ(read.end.disk, 0);
  EXPECT_EQ(read.end.cd_disk, 0);
  EXPECT_EQ(read.end.entries_on_disk, 3);
  EXPECT_EQ(read.end.total_entries, 3);
  EXPECT_EQ(read.end.comment_length, 0);
  // The end record must start right where the central directory stops, with nothing in between.
  EXPECT_EQ(read.end.offset, read.cd_offset + read.cd_size);

  const std::vector<std::pair<std::string, const ByteVector*>> expected = {
      {"[Content_Types].xml", &types}, {"3D/3dmodel.model", &model}, {"_rels/.rels", &rels}};
  ASSERT_EQ(read.entries.size(), expected.size());
  // Walks the archive from its first byte, predicting where the next local header starts. A gap or
  // overlap between entries makes the prediction differ from the recorded offset.
  uint64_t next_local_header = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const zip_test::CentralHeader& entry = read.entries[i];
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.name, expected[i].first);
    EXPECT_EQ(entry.local_header_offset, next_local_header);
    const zip_test::LocalHeader local =
        zip_test::ReadLocalHeader(archive, entry.local_header_offset);
    EXPECT_EQ(local.name, entry.name);
    EXPECT_EQ(zip_test::ExtractEntry(archive, entry), *expected[i].second);
    // Flag value 8 says that a data descriptor follows the data. It takes 16 bytes: a signature,
    // the CRC and two sizes of 4 bytes each. Entries written whole have none, so the next header
    // follows their data directly.
    const bool streamed = entry.flags == 8;
    next_local_header = local.data_offset + entry.compressed_size + (streamed ? 16 : 0);
  }
  EXPECT_EQ(read.cd_offset, next_local_header);
}

// One call to WriteWholeEntry and the ZIP method it must record: 0 for stored, 8 for deflated.
struct WholeEntryCase {
  const char* label;
  WriteOptions options;
  ByteVector data;
  uint16_t method;
};

TEST(ZipWriterWholeEntry, StoresOrDeflatesByTheOptionsAndRecordsTheSameFieldsTwice) {
  // Deflate is expected only where it makes the data smaller. An empty entry meets a threshold of
  // 0 but stays stored, since even an empty deflate stream takes two bytes; random data and level
  // 0 also fall back to storing. Level 10 lies outside zlib's range and must lead to stored data,
  // not an error, while -1 is zlib's own default level.
  const std::vector<WholeEntryCase> cases = {
      {"empty, Store", Options(Compression::Store), {}, 0},
      {"empty, Deflate", Options(Compression::Deflate), {}, 0},
      {"empty, Auto with threshold 0", Options(Compression::Auto, 1, 0), {}, 0},
      {"Auto one byte below the threshold", Options(Compression::Auto), RepetitiveText(16383), 0},
      {"Auto at the threshold", Options(Compression::Auto), RepetitiveText(16384), 8},
      {"Auto at a custom threshold", Options(Compression::Auto, 1, 200), RepetitiveText(200), 8},
      {"Deflate, small compressible", Options(Compression::Deflate), RepetitiveText(300), 8},
      {"Deflate, incompressible", Options(Compression::Deflate), RandomBytes(20000), 0},
      {"Store, compressible", Options(Compression::Store), RepetitiveText(100000), 0},
      {"level 10 is refused by zlib", Options(Compression::Deflate, 10), RepetitiveText(100000), 0},
      {"level 0 only grows the data", Options(Compression::Deflate, 0), RepetitiveText(100000), 0},
      {"level -1", Options(Compression::Deflate, -1), RepetitiveText(100000), 8},
      {"level 9", Options(Compression::Deflate, 9), RepetitiveText(100000), 8},
  };
  for (const WholeEntryCase& c : cases) {
    SCOPED_TRACE(c.label);
    const ByteVector out = WriteArchive(
        c.options, [&](StreamingZipWriter& writer) { writer.WriteWholeEntry("data.bin", c.data); });
    const zip_test::Archive archive = zip_test::ReadArchive(out);
    ASSERT_EQ(archive.entries.size(), 1u);
    const zip_test::CentralHeader& entry = archive.entries[0];
    // The archive holds a single entry, so its local header is at offset 0.
    const zip_test::LocalHeader local = zip_test::ReadLocalHeader(out, 0);

    EXPECT_EQ(entry.method, c.method);
    EXPECT_EQ(entry.crc32, zip_test::Crc32Of(c.data));
    EXPECT_EQ(entry.uncompressed_size, c.data.size());
    if (c.method == 0) {
      EXPECT_EQ(entry.compressed_size, c.data.size());
    } else {
      EXPECT_LT(entry.compressed_size, c.data.size());
      // Matching the independent stream byte for byte also proves that the requested level was
      // used, which a successful extraction alone would not show.
      EXPECT_EQ(zip_test::StoredData(out, entry),
                ReferenceDeflate(c.data, c.options.deflate_level));
    }
    EXPECT_EQ(zip_test::ExtractEntry(out, entry), c.data);

    EXPECT_EQ(local.version_needed, 20);
    // A whole entry has its CRC and sizes in the local header already, so the descriptor flag
    // stays clear and both headers must agree on them.
    EXPECT_EQ(local.flags, 0);
    EXPECT_EQ(local.method, entry.method);
    EXPECT_EQ(local.crc32, entry.crc32);
    EXPECT_EQ(local.compressed_size, entry.compressed_size);
    EXPECT_EQ(local.uncompressed_size, entry.uncompressed_size);
    EXPECT_TRUE(local.extra.empty());

    EXPECT_EQ(entry.version_made_by, 20);
    EXPECT_EQ(entry.version_needed, 20);
    EXPECT_EQ(entry.flags, 0);
    EXPECT_EQ(entry.local_header_offset, 0u);
    EXPECT_TRUE(entry.extra.empty());
    EXPECT_EQ(entry.comment_length, 0);
    EXPECT_EQ(entry.disk_number_start, 0);
    EXPECT_EQ(entry.internal_attributes, 0);
    EXPECT_EQ(entry.external_attributes, 0u);
    // The directory starts right after the data, which shows that no descriptor was appended.
    EXPECT_EQ(archive.cd_offset, local.data_offset + entry.compressed_size);
  }
}

// How the stored form must compare with the original. Unlike a whole entry, a streamed one may end
// up larger than its input.
enum class Stored { Smaller, Equal, Larger };

struct StreamedEntryCase {
  const char* label;
  WriteOptions options;
  ByteVector data;
  size_t chunk_size;
  uint16_t method;
  Stored stored;  // compressed size against uncompressed size
};

TEST(ZipWriterStreamedEntry, WritesDataThenDescriptorAndRecordsItsSizes) {
  // The local header goes out before the data, so the method cannot depend on the total size or on
  // how well the data compresses. Auto therefore deflates even 100 bytes, far below its threshold
  // of 16384, and random data keeps method 8 although it grows. A level that zlib refuses still
  // gives a stored entry.
  const std::vector<StreamedEntryCase> cases = {
      {"Store", Options(Compression::Store), RepetitiveText(50000), 4096, 0, Stored::Equal},
      {"Auto ignores the threshold", Options(Compression::Auto), RepetitiveText(100), 64, 8,
       Stored::Smaller},
      {"Deflate, many chunks", Options(Compression::Deflate), RepetitiveText(300000), 65536, 8,
       Stored::Smaller},
      // One chunk whose deflated form spans several 16 KiB output buffers.
      {"Deflate, incompressible", Options(Compression::Deflate), RandomBytes(100000), 100000, 8,
       Stored::Larger},
      {"level 10 is refused by zlib", Options(Compression::Deflate, 10), RepetitiveText(5000), 1000,
       0, Stored::Equal},
      {"level 0 writes stored blocks", Options(Compression::Deflate, 0), RepetitiveText(50000),
       8192, 8, Stored::Larger},
      {"empty, deflated", Options(Compression::Auto), {}, 1, 8, Stored::Larger},
      {"empty, stored", Options(Compression::Store), {}, 1, 0, Stored::Equal},
  };
  for (const StreamedEntryCase& c : cases) {
    SCOPED_TRACE(c.label);
    const ByteVector out = WriteArchive(c.options, [&](StreamingZipWriter& writer) {
      StreamEntry(writer, "part.xml", c.data, c.chunk_size);
    });
    const zip_test::Archive archive = zip_test::ReadArchive(out);
    ASSERT_EQ(archive.entries.size(), 1u);
    const zip_test::CentralHeader& entry = archive.entries[0];
    const zip_test::LocalHeader local = zip_test::ReadLocalHeader(out, 0);

    EXPECT_EQ(local.version_needed, 20);
    EXPECT_EQ(local.flags, 8);
    EXPECT_EQ(local.method, c.method);
    // The CRC and sizes are not yet known when this header is written, so it holds zeros; the real
    // values follow in the descriptor and the central directory.
    EXPECT_EQ(local.crc32, 0u);
    EXPECT_EQ(local.compressed_size, 0u);
    EXPECT_EQ(local.uncompressed_size, 0u);

    EXPECT_EQ(entry.flags, 8);
    EXPECT_EQ(entry.method, c.method);
    EXPECT_EQ(entry.crc32, zip_test::Crc32Of(c.data));
    EXPECT_EQ(entry.uncompressed_size, c.data.size());
    switch (c.stored) {
      case Stored::Smaller:
        EXPECT_LT(entry.compressed_size, c.data.size());
        break;
      case Stored::Equal:
        EXPECT_EQ(entry.compressed_size, c.data.size());
        break;
      case Stored::Larger:
        EXPECT_GT(entry.compressed_size, c.data.size());
        break;
    }
    EXPECT_EQ(zip_test::ExtractEntry(out, entry), c.data);

    // The descriptor has no offset of its own in the directory. It is found by adding the
    // compressed size to the start of the data.
    const zip_test::DataDescriptor descriptor =
        zip_test::ReadDataDescriptor(out, local.data_offset + entry.compressed_size);
    EXPECT_EQ(descriptor.crc32, entry.crc32);
    EXPECT_EQ(descriptor.compressed_size, entry.compressed_size);
    EXPECT_EQ(descriptor.uncompressed_size, entry.uncompressed_size);
    EXPECT_EQ(archive.cd_offset, local.data_offset + entry.compressed_size + 16);
  }
}

TEST(ZipWriterStreamedEntry, EmptyDeflatedEntryIsTheTwoByteEmptyStream) {
  const ByteVector out = WriteArchive(Options(Compression::Deflate), [](StreamingZipWriter& w) {
    w.BeginDeflateEntry("3D/3dmodel.model");
    w.EndEntry();
  });
  // The entry is copied because the archive returned by ReadArchive is a temporary that ends with
  // this statement.
  const zip_test::CentralHeader entry = zip_test::ReadArchive(out).entries.at(0);
  // An empty deflate stream is one final block holding just an end-of-block code: 3 header bits
  // and 7 code bits, padded to two bytes.
  EXPECT_EQ(entry.compressed_size, 2u);
  EXPECT_EQ(entry.uncompressed_size, 0u);
  EXPECT_EQ(entry.crc32, 0u);
  EXPECT_EQ(zip_test::StoredData(out, entry), ReferenceDeflate({}, 1));
}

TEST(ZipWriterMarker, OnlyModelPartLocalHeadersCarryTheMarker) {
  // The marker belongs to the exact name "3D/3dmodel.model" and to names under "3D/Objects/" that
  // end in ".model", subfolders included. The comparison is case-sensitive, and neither a longer
  // suffix nor another file directly in "3D/" qualifies.
  const std::vector<std::pair<std::string, bool>> names = {
      {"3D/3dmodel.model", true},
      {"3D/Objects/object_1.model", true},
      {"3D/Objects/sub/part.model", true},
      {"3D/Objects/.model", true},
      {"[Content_Types].xml", false},
      {"_rels/.rels", false},
      {"3D/_rels/3dmodel.model.rels", false},
      {"3D/Objects/object_1.xml", false},
      {"3D/3dmodel.model.bak", false},
      {"3d/3dmodel.model", false},
      {"3D/other.model", false},
  };
  const ByteVector data = RepetitiveText(1000);
  const ByteVector out = WriteArchive({}, [&](StreamingZipWriter& writer) {
    for (const auto& [name, marked] : names) {
      // Each name is written twice, whole and then streamed, so both ways of writing a local
      // header are covered. The writer must accept the repeated name and list both entries.
      writer.WriteWholeEntry(name, data);
      StreamEntry(writer, name, data, 512);
    }
  });
  const zip_test::Archive archive = zip_test::ReadArchive(out);
  ASSERT_EQ(archive.entries.size(), 2 * names.size());
  size_t marked_entries = 0;
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    const zip_test::CentralHeader& entry = archive.entries[i];
    // Two entries share one name, so halving the index finds it: entries 6 and 7 both belong to
    // names[3].
    const bool marked = names[i / 2].second;
    SCOPED_TRACE(entry.name + (entry.flags == 8 ? " (streamed)" : " (whole)"));
    EXPECT_EQ(entry.name, names[i / 2].first);
    EXPECT_TRUE(entry.extra.empty());
    const zip_test::LocalHeader local = zip_test::ReadLocalHeader(out, entry.local_header_offset);
    if (marked) {
      ++marked_entries;
      EXPECT_EQ(local.extra, ByteVector(kPackageMarkerField.begin(), kPackageMarkerField.end()));
      const std::vector<zip_test::ExtraField> fields = zip_test::ParseExtraFields(local.extra);
      ASSERT_EQ(fields.size(), 1u);
      EXPECT_EQ(fields[0].data.size(), 8u);
    } else {
      EXPECT_TRUE(local.extra.empty());
    }
    EXPECT_EQ(zip_test::ExtractEntry(out, entry), data);
  }
  // Searching the raw bytes also catches a marker outside the parsed headers. Four marked names
  // written twice give 8 occurrences, and the directory must hold none of them.
  EXPECT_EQ(CountOccurrences(out, kPackageMarkerField), marked_entries);
  const ByteVector directory(out.begin() + static_cast<std::ptrdiff_t>(archive.cd_offset),
                             out.end());
  EXPECT_EQ(CountOccurrences(directory, kPackageMarkerField), 0u);
}

TEST(ZipWriterWholeEntry, NameLengthLimitIs65535Bytes) {
  // The name length is a 16-bit field in both headers, so 65535 is the largest value it can hold.
  const std::string longest(65535, 'n');
  const ByteVector out = WriteArchive(
      {}, [&](StreamingZipWriter& writer) { writer.WriteWholeEntry(longest, std::string("x")); });
  const zip_test::Archive archive = zip_test::ReadArchive(out);
  ASSERT_EQ(archive.entries.size(), 1u);
  EXPECT_EQ(archive.entries[0].name, longest);
  EXPECT_EQ(zip_test::ReadLocalHeader(out, 0).name, longest);

  const std::string too_long(65536, 'n');
  ByteVector rejected;
  StreamingZipWriter writer(rejected, {});
  try {
    writer.WriteWholeEntry(too_long, std::string("x"));
    ADD_FAILURE() << "a 65536-byte name was accepted";
  } catch (const InputError& error) {
    EXPECT_EQ(std::string(error.what()), "ZIP entry file name too long: " + too_long);
  }
  // The name must be rejected before any header byte goes out, leaving the sink untouched.
  EXPECT_EQ(writer.BytesWritten(), 0u);
  EXPECT_TRUE(rejected.empty());
}

// Every time and date field of every local and central header, in archive order.
std::vector<std::pair<uint16_t, uint16_t>> AllTimestamps(const ByteVector& out) {
  // Pairs hold the time first and the date second. Each entry adds its local pair and then its
  // central one, so two entries give four pairs.
  std::vector<std::pair<uint16_t, uint16_t>> stamps;
  for (const zip_test::CentralHeader& entry : zip_test::ReadArchive(out).entries) {
    const zip_test::LocalHeader local = zip_test::ReadLocalHeader(out, entry.local_header_offset);
    stamps.emplace_back(local.dos_time, local.dos_date);
    stamps.emplace_back(entry.dos_time, entry.dos_date);
  }
  return stamps;
}

// One whole and one streamed entry, so the timestamp checks cover both kinds of header.
void WriteTwoEntries(StreamingZipWriter& writer) {
  writer.WriteWholeEntry("a.txt", std::string("alpha"));
  StreamEntry(writer, "3D/3dmodel.model", RepetitiveText(3000), 1000);
}

TEST(ZipWriterTimestamp, DeterministicWritesZeroEverywhereAndRepeatsBytes) {
  const ByteVector first = WriteArchive({}, WriteTwoEntries);
  const ByteVector second = WriteArchive({}, WriteTwoEntries);
  EXPECT_EQ(first, second);
  const auto stamps = AllTimestamps(first);
  ASSERT_EQ(stamps.size(), 4u);
  for (const auto& [time, date] : stamps) {
    EXPECT_EQ(time, 0);
    EXPECT_EQ(date, 0);
  }
}

// With the date in the upper 16 bits, comparing two packed values as integers orders them by date
// first and then by time.
uint32_t Packed(ovelund_3mf::detail::DosTimestamp stamp) {
  return (uint32_t{stamp.date} << 16) | stamp.time;
}

TEST(ZipWriterTimestamp, NonDeterministicUsesTheLocalClockTakenOnce) {
  WriteOptions options;
  options.deterministic = false;
  // The clock is read before and after writing, and the archive's stamp must lie between the two.
  // Equal values are allowed because DOS time advances in steps of two seconds.
  const uint32_t before = Packed(ovelund_3mf::detail::MakeDosTimestamp(false));
  const ByteVector out = WriteArchive(options, WriteTwoEntries);
  const uint32_t after = Packed(ovelund_3mf::detail::MakeDosTimestamp(false));

  const auto stamps = AllTimestamps(out);
  ASSERT_EQ(stamps.size(), 4u);
  // All four stamps must be identical even if the clock moves on while the entries are written.
  for (const auto& stamp : stamps) EXPECT_EQ(stamp, stamps[0]);
  const uint32_t written = (uint32_t{stamps[0].second} << 16) | stamps[0].first;
  EXPECT_GE(written, before);
  EXPECT_LE(written, after);
  // A zero date is what deterministic mode writes, so a nonzero one shows that the clock was used.
  EXPECT_NE(stamps[0].second, 0);
}

// `streaming` tells whether an entry is open when `call` runs, and `message` is the exact text of
// the InputError expected from it.
struct MisuseCase {
  const char* label;
  bool streaming;
  std::function<void(StreamingZipWriter&)> call;
  const char* message;
};

TEST(ZipWriterStates, CallsInTheWrongStateThrowAndWriteNothing) {
  // Two of the lambdas capture this byte by reference, so it has to stay alive until the cases
  // have run.
  const char byte = 'x';
  const std::vector<MisuseCase> cases = {
      {"WriteChunk in Idle", false, [&](StreamingZipWriter& w) { w.WriteChunk(&byte, 1); },
       "Not in a streaming entry"},
      {"empty WriteChunk in Idle", false, [&](StreamingZipWriter& w) { w.WriteChunk(&byte, 0); },
       "Not in a streaming entry"},
      {"EndEntry in Idle", false, [](StreamingZipWriter& w) { w.EndEntry(); },
       "Not in a streaming entry"},
      {"BeginDeflateEntry while streaming", true,
       [](StreamingZipWriter& w) { w.BeginDeflateEntry("other.xml"); },
       "Already in a streaming entry"},
      {"WriteWholeEntry while streaming", true,
       [](StreamingZipWriter& w) { w.WriteWholeEntry("other.xml", std::string("y")); },
       "Cannot write whole entry while streaming"},
      {"Finalize while streaming", true, [](StreamingZipWriter& w) { w.Finalize(); },
       "Cannot finalize while streaming an entry"},
  };
  const ByteVector data = RepetitiveText(20000);
  for (const MisuseCase& c : cases) {
    SCOPED_TRACE(c.label);
    ByteVector out;
    StreamingZipWriter writer(out, {});
    // A finished entry comes first, so the rejected call is made on a writer that already has
    // output and a directory record to preserve.
    writer.WriteWholeEntry("first.txt", std::string("first"));
    if (c.streaming) {
      writer.BeginDeflateEntry("3D/3dmodel.model");
      writer.WriteChunk(data.data(), data.size());
    }
    // Both numbers are taken just before the call, so that a header or partial write made ahead of
    // the exception would show up.
    const uint64_t written = writer.BytesWritten();
    const size_t size = out.size();
    try {
      c.call(writer);
      ADD_FAILURE() << "no exception";
    } catch (const InputError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_EQ(writer.BytesWritten(), written);
    EXPECT_EQ(out.size(), size);

    // The writer carries on as if the call had not been made.
    if (c.streaming) writer.EndEntry();
    writer.Finalize();
    const zip_test::Archive archive = zip_test::ReadArchive(out);
    // The rejected "other.xml" must not appear in the directory: one entry is expected, or two
    // when a stream was open.
    ASSERT_EQ(archive.entries.size(), c.streaming ? 2u : 1u);
    if (c.streaming) {
      // The open entry must still extract to its full data, which shows that the rejected call did
      // not disturb its compression or CRC.
      EXPECT_EQ(zip_test::ExtractEntry(out, archive.entries[1]), data);
    }
  }
}

// Unlike a body given to WriteArchive, this finalizes the archive itself, so callers must not
// finalize again.
void WriteSample(StreamingZipWriter& writer) {
  writer.WriteWholeEntry("[Content_Types].xml", RepetitiveText(20000));
  StreamEntry(writer, "3D/3dmodel.model", RepetitiveText(200000), 65536);
  writer.WriteWholeEntry("Metadata/thumbnail.png", RandomBytes(30000));
  writer.Finalize();
}

class ZipWriterSink : public ovelund_3mf::testing::ScratchDirectoryTest {
 protected:
  // Gives the reference bytes for the other sinks. They can be compared because the default
  // options write fixed timestamps and the random data uses a fixed seed.
  ByteVector VectorSample() {
    ByteVector out;
    StreamingZipWriter writer(out, {});
    WriteSample(writer);
    return out;
  }
};

TEST_F(ZipWriterSink, FileAndStreamReceiveTheSameBytesAsTheVector) {
  const ByteVector expected = VectorSample();

  const std::filesystem::path path = dir_ / "sample.zip";
  {
    // The inner scope closes this stream, so its text is in the file before the writer opens the
    // same path.
    std::ofstream existing(path);
    existing << "an older, longer file that must be truncated away entirely";
  }
  {
    // The writer is destroyed at the end of this scope, before the file is read back.
    StreamingZipWriter writer(path, {});
    WriteSample(writer);
    EXPECT_EQ(writer.BytesWritten(), expected.size());
  }
  EXPECT_EQ(ReadFile(path), expected);

  std::ostringstream stream;
  // Output must go after what the stream already holds, and these four bytes must not enter the
  // writer's count.
  stream << "head";
  {
    StreamingZipWriter writer(stream, {});
    WriteSample(writer);
    EXPECT_EQ(writer.BytesWritten(), expected.size());
  }
  EXPECT_EQ(stream.str(), "head" + std::string(expected.begin(), expected.end()));
}

TEST_F(ZipWriterSink, UnopenableFileIsReported) {
  // The folder "missing" is not created, so opening fails and the constructor itself must throw.
  const std::filesystem::path path = dir_ / "missing" / "out.3mf";
  try {
    StreamingZipWriter writer(path, {});
    ADD_FAILURE() << "no exception";
  } catch (const IOError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot open file for writing: " + path.native() + ": No such file or directory");
  }
}

TEST_F(ZipWriterSink, FailedFileWriteIsReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Larger than the file's buffer, the write reaches the device at once; a
  // small archive reaches it when it is finished, and fails there.
  for (const size_t size : {size_t{1} << 20, size_t{10}}) {
    SCOPED_TRACE(size);
    // /dev/full can be opened, but writes to it fail for lack of space. The writer is therefore
    // constructed outside the try block, and storing keeps the amount written close to `size`.
    StreamingZipWriter writer(std::filesystem::path("/dev/full"), Options(Compression::Store));
    try {
      writer.WriteWholeEntry("data.bin", RandomBytes(size));
      writer.Finalize();
      ADD_FAILURE() << "no exception";
    } catch (const IOError& error) {
      EXPECT_STREQ(error.what(), "Failed to write to 3MF file /dev/full: No space left on device");
    }
  }
}

// Accepts `capacity` bytes, then refuses everything.
class RefusingBuffer : public std::streambuf {
 public:
  explicit RefusingBuffer(size_t capacity) : room_(capacity) {}

 protected:
  // Takes as much as fits and returns that number. When it is less than requested, std::ostream
  // sets its bad bit, which is how the refusal becomes visible to the writer.
  std::streamsize xsputn(const char*, std::streamsize count) override {
    const auto taken = std::min<std::streamsize>(count, static_cast<std::streamsize>(room_));
    room_ -= static_cast<size_t>(taken);
    return taken;
  }
  int_type overflow(int_type ch) override {
    // No put area is set up, so single characters arrive here one at a time. Returning eof reports
    // failure once the room is used up.
    if (room_ == 0 || traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::eof();
    --room_;
    return ch;
  }

 private:
  size_t room_;
};

TEST_F(ZipWriterSink, FailedStreamWriteIsReportedFromHeadersAndStreamedData) {
  const ByteVector data = RepetitiveText(100000);
  // The local header takes 58 bytes: 30 fixed, 16 for the name and 12 for the marker field. A
  // capacity of 200 therefore lets it through and leaves 142 bytes for compressed data, so the
  // second case fails there.
  const std::vector<std::pair<const char*, size_t>> cases = {
      {"refused at the first header", 0},
      {"refused inside the deflated data", 200},
  };
  for (const auto& [label, capacity] : cases) {
    SCOPED_TRACE(label);
    RefusingBuffer buffer(capacity);
    std::ostream stream(&buffer);
    StreamingZipWriter writer(stream, Options(Compression::Deflate));
    try {
      StreamEntry(writer, "3D/3dmodel.model", data, 65536);
      writer.Finalize();
      ADD_FAILURE() << "no exception";
    } catch (const IOError& error) {
      EXPECT_STREQ(error.what(), "Failed to write to 3MF output stream");
    }
  }
}

TEST_F(ZipWriterSink, DestructionWritesNothingMore) {
  const ByteVector data = RepetitiveText(100000);
  const std::vector<std::pair<const char*, WriteOptions>> cases = {
      {"deflating", Options(Compression::Deflate)}, {"storing", Options(Compression::Store)}};
  for (const auto& [label, options] : cases) {
    SCOPED_TRACE(label);
    ByteVector out;
    // Both cases use this path, so the second writer must replace the file left by the first.
    const std::filesystem::path path = dir_ / "partial.zip";
    uint64_t vector_bytes = 0;
    uint64_t file_bytes = 0;
    {
      StreamingZipWriter to_vector(out, options);
      StreamingZipWriter to_file(path, options);
      for (StreamingZipWriter* writer : {&to_vector, &to_file}) {
        writer->WriteWholeEntry("a.txt", std::string("alpha"));
        writer->BeginDeflateEntry("3D/3dmodel.model");
        // The entry is deliberately left open and the archive unfinalized when the writers are
        // destroyed.
        writer->WriteChunk(data.data(), data.size());
      }
      // The counts are taken while the writers still exist; a destructor that closed the entry or
      // added a directory would make the sinks longer than this.
      vector_bytes = to_vector.BytesWritten();
      file_bytes = to_file.BytesWritten();
    }
    EXPECT_EQ(out.size(), vector_bytes);
    // Bytes already accepted must still reach the file when its writer is destroyed, so the
    // partial file equals the partial vector.
    EXPECT_EQ(ReadFile(path), out);
    EXPECT_EQ(file_bytes, vector_bytes);
    const ByteVector end_signature = {0x50, 0x4B, 0x05, 0x06};
    // Without an end record, the abandoned output cannot pass for a complete archive.
    EXPECT_EQ(CountOccurrences(out, end_signature), 0u);
  }
}

}  // namespace
