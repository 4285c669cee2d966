// Test helper: reads ZIP records field by field and extracts entry data.
//
// The bytes handed to these functions may be a window of a larger archive: `base` is
// the archive offset of the window's first byte. Every reader throws std::runtime_error
// when a record is missing, damaged or outside the window.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zip_test {

using Bytes = std::span<const uint8_t>;

// A ZIP extra field: header ID and data.
struct ExtraField {
  uint16_t id = 0;
  // Owned copy of the bytes, so it stays valid after the block it was parsed from is gone.
  std::vector<uint8_t> data;
};

// Fixed fields, name and extra block of the header that precedes an entry's data, with values kept
// as read. Unlike in CentralHeader, no ZIP64 value is merged in, so a size of 0xFFFFFFFF stays as
// it is.
struct LocalHeader {
  uint64_t offset = 0;  // archive offset of the signature
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc32 = 0;
  // When flag bit 3 is set, the real CRC and sizes follow the data in a descriptor, and these
  // fields may be zero.
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  std::string name;
  std::vector<uint8_t> extra;
  uint64_t data_offset = 0;  // archive offset of the first data byte
};

// CRC and sizes stored after an entry's data, in the form with a signature and 32-bit sizes.
struct DataDescriptor {
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
};

// One directory record. Fields ending in 32 hold the raw stored values, and their 64-bit partners
// hold the values to use for locating and sizing data.
struct CentralHeader {
  uint64_t offset = 0;  // archive offset of the signature
  uint16_t version_made_by = 0;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size32 = 0;
  uint32_t uncompressed_size32 = 0;
  // The comment text is not kept, but RecordSize needs its length to find the next header.
  uint16_t comment_length = 0;
  uint16_t disk_number_start = 0;
  uint16_t internal_attributes = 0;
  uint32_t external_attributes = 0;
  uint32_t local_header_offset32 = 0;
  std::string name;
  std::vector<uint8_t> extra;
  // The 32-bit fields, replaced by the ZIP64 field's values where they read 0xFFFFFFFF.
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
};

// Closing record of the directory with its narrow 16-bit and 32-bit fields, kept raw even when a
// ZIP64 record supersedes them in Archive.
struct EndRecord {
  uint64_t offset = 0;
  uint16_t disk = 0;
  uint16_t cd_disk = 0;
  uint16_t entries_on_disk = 0;
  uint16_t total_entries = 0;
  uint32_t cd_size = 0;
  uint32_t cd_offset = 0;
  uint16_t comment_length = 0;
};

// 64-bit counterpart of EndRecord, found through Zip64Locator rather than by its distance from the
// archive's end.
struct Zip64EndRecord {
  uint64_t offset = 0;
  // Counts the bytes after this field, so it leaves out the first 12 (signature and the field
  // itself); a record of just the 56 fixed bytes has 44 here.
  uint64_t rest_size = 0;
  uint16_t version_made_by = 0;
  uint16_t version_needed = 0;
  uint32_t disk = 0;
  uint32_t cd_disk = 0;
  uint64_t entries_on_disk = 0;
  uint64_t total_entries = 0;
  uint64_t cd_size = 0;
  uint64_t cd_offset = 0;
};

// Fixed-size record directly before EndRecord; it gives the position of the ZIP64 end record.
struct Zip64Locator {
  uint64_t offset = 0;
  uint32_t record_disk = 0;
  // An archive offset, not a window index, like the other offsets in these structs.
  uint64_t record_offset = 0;
  uint32_t total_disks = 0;
};

// Result of ReadArchive. The raw end records stay available beside the effective directory values,
// so a test can check both.
struct Archive {
  std::vector<CentralHeader> entries;  // central directory order
  EndRecord end;
  // Set together with zip64_end; both are empty when no locator signature precedes the end record.
  std::optional<Zip64Locator> locator;
  std::optional<Zip64EndRecord> zip64_end;
  // Directory position and entry count, from the ZIP64 record when there is one.
  uint64_t cd_offset = 0;
  uint64_t cd_size = 0;
  uint64_t entry_count = 0;
};

namespace detail {

// Marked noreturn so that a function with a return value may end in this call without a return
// statement.
[[noreturn]] inline void Fail(const std::string& what) {
  throw std::runtime_error("zip_reader: " + what);
}

// Position of archive range [offset, offset + size) inside the window.
inline size_t At(Bytes bytes, uint64_t base, uint64_t offset, uint64_t size) {
  // Subtracting instead of adding keeps huge offsets or sizes from wrapping past the check;
  // testing offset < base first makes offset - base valid. With base 1000 and a 500-byte window,
  // offset 1400 and size 100 give position 400, while size 101 fails.
  if (offset < base || offset - base > bytes.size() || size > bytes.size() - (offset - base)) {
    Fail("range at " + std::to_string(offset) + " of " + std::to_string(size) +
         " bytes lies outside the data");
  }
  return static_cast<size_t>(offset - base);
}

// Starts at the highest byte and shifts downwards, so bytes 50 4B 03 04 give 0x04034B50. The
// caller must have checked the range, because the span index is unchecked, and width must not
// exceed 8.
inline uint64_t LittleEndian(Bytes bytes, size_t pos, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[pos + static_cast<size_t>(i)];
  return value;
}

// Reads fixed-width little-endian fields one after another.
class Cursor {
 public:
  // Checks the whole record's range once. Later reads are not checked, so size must cover every
  // field read through this cursor. Only a view is kept, so the window must outlive it.
  Cursor(Bytes bytes, uint64_t base, uint64_t offset, uint64_t size)
      : bytes_(bytes), pos_(At(bytes, base, offset, size)) {}
  uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
  uint64_t U64() { return Take(8); }

 private:
  // Advances the position, so the order of the U16, U32 and U64 calls must match the record's
  // layout exactly; a skipped or swapped field shifts all that follow.
  uint64_t Take(int width) {
    const uint64_t value = LittleEndian(bytes_, pos_, width);
    pos_ += static_cast<size_t>(width);
    return value;
  }
  Bytes bytes_;
  size_t pos_;
};

// Consumes the first four bytes, leaving the cursor at the field after the signature. It must
// therefore be the first read on a new cursor.
inline void ExpectSignature(Cursor& cursor, uint32_t signature, const char* record,
                            uint64_t offset) {
  if (cursor.U32() != signature)
    Fail(std::string(record) + " signature missing at " + std::to_string(offset));
}

inline std::string ReadText(Bytes bytes, uint64_t base, uint64_t offset, uint64_t size) {
  const size_t pos = At(bytes, base, offset, size);
  return std::string(reinterpret_cast<const char*>(bytes.data() + pos), static_cast<size_t>(size));
}

inline std::vector<uint8_t> ReadRaw(Bytes bytes, uint64_t base, uint64_t offset, uint64_t size) {
  const size_t pos = At(bytes, base, offset, size);
  return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                              bytes.begin() + static_cast<std::ptrdiff_t>(pos + size));
}

// Fills the 64-bit values from a ZIP64 field for the 32-bit fields that read 0xFFFFFFFF.
inline void ApplyZip64(CentralHeader& header, const std::vector<ExtraField>& fields) {
  // Start with the 32-bit values, which stand when there is no ZIP64 field or a value is not
  // marked 0xFFFFFFFF.
  header.compressed_size = header.compressed_size32;
  header.uncompressed_size = header.uncompressed_size32;
  header.local_header_offset = header.local_header_offset32;
  for (const ExtraField& field : fields) {
    if (field.id != 0x0001) continue;
    Bytes data(field.data);
    size_t pos = 0;
    // Each call takes the next 8 bytes, since pos is shared between calls.
    auto next = [&](uint64_t& target) {
      if (pos + 8 > data.size()) Fail("ZIP64 field too short in " + header.name);
      target = LittleEndian(data, pos, 8);
      pos += 8;
    };
    // The field holds only the marked values, in this fixed order. If the uncompressed size and
    // the offset are marked but the compressed size is not, bytes 0-7 are the uncompressed size
    // and bytes 8-15 the offset. Reordering these lines would mix up the values.
    if (header.uncompressed_size32 == 0xFFFFFFFF) next(header.uncompressed_size);
    if (header.compressed_size32 == 0xFFFFFFFF) next(header.compressed_size);
    if (header.local_header_offset32 == 0xFFFFFFFF) next(header.local_header_offset);
  }
}

}  // namespace detail

// Splits an extra-field block into its fields.
inline std::vector<ExtraField> ParseExtraFields(Bytes extra) {
  std::vector<ExtraField> fields;
  size_t pos = 0;
  while (pos < extra.size()) {
    // ID and size take 4 bytes, so 1 to 3 leftover bytes are an error rather than padding. An
    // empty block gives an empty list.
    if (extra.size() - pos < 4) detail::Fail("truncated extra field header");
    const auto id = static_cast<uint16_t>(detail::LittleEndian(extra, pos, 2));
    const auto size = static_cast<size_t>(detail::LittleEndian(extra, pos + 2, 2));
    // The check above ensures that at least 4 bytes remain, so this subtraction cannot wrap.
    if (extra.size() - pos - 4 < size) detail::Fail("extra field data overruns its block");
    fields.push_back(
        {id, std::vector<uint8_t>(extra.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                                  extra.begin() + static_cast<std::ptrdiff_t>(pos + 4 + size))});
    // A field with 8 data bytes at position 0 puts the next header at position 12.
    pos += 4 + size;
  }
  return fields;
}

inline LocalHeader ReadLocalHeader(Bytes bytes, uint64_t offset, uint64_t base = 0) {
  // 30 is the fixed part: the signature, five 16-bit fields, three 32-bit fields and two 16-bit
  // lengths. Name and extra block vary in length and get their own range checks below.
  detail::Cursor cursor(bytes, base, offset, 30);
  detail::ExpectSignature(cursor, 0x04034b50, "local header", offset);
  LocalHeader header;
  header.offset = offset;
  header.version_needed = cursor.U16();
  header.flags = cursor.U16();
  header.method = cursor.U16();
  header.dos_time = cursor.U16();
  header.dos_date = cursor.U16();
  header.crc32 = cursor.U32();
  header.compressed_size = cursor.U32();
  header.uncompressed_size = cursor.U32();
  const uint16_t name_length = cursor.U16();
  const uint16_t extra_length = cursor.U16();
  header.name = detail::ReadText(bytes, base, offset + 30, name_length);
  header.extra = detail::ReadRaw(bytes, base, offset + 30 + name_length, extra_length);
  // A header at 100 with a 5-byte name and no extra block has its data at 135.
  header.data_offset = offset + 30 + name_length + extra_length;
  return header;
}

// The offset must come from the caller, usually the end of the entry's stored data. The signature
// is required here although the ZIP format allows leaving it out, and the 64-bit sizes of a ZIP64
// descriptor do not fit this layout.
inline DataDescriptor ReadDataDescriptor(Bytes bytes, uint64_t offset, uint64_t base = 0) {
  detail::Cursor cursor(bytes, base, offset, 16);
  detail::ExpectSignature(cursor, 0x08074b50, "data descriptor", offset);
  DataDescriptor descriptor;
  descriptor.crc32 = cursor.U32();
  descriptor.compressed_size = cursor.U32();
  descriptor.uncompressed_size = cursor.U32();
  return descriptor;
}

inline CentralHeader ReadCentralHeader(Bytes bytes, uint64_t offset, uint64_t base = 0) {
  // 46 bytes cover the fields up to the local header offset; name, extra block and comment follow
  // in that order.
  detail::Cursor cursor(bytes, base, offset, 46);
  detail::ExpectSignature(cursor, 0x02014b50, "central directory header", offset);
  CentralHeader header;
  header.offset = offset;
  header.version_made_by = cursor.U16();
  header.version_needed = cursor.U16();
  header.flags = cursor.U16();
  header.method = cursor.U16();
  header.dos_time = cursor.U16();
  header.dos_date = cursor.U16();
  header.crc32 = cursor.U32();
  header.compressed_size32 = cursor.U32();
  header.uncompressed_size32 = cursor.U32();
  const uint16_t name_length = cursor.U16();
  const uint16_t extra_length = cursor.U16();
  header.comment_length = cursor.U16();
  header.disk_number_start = cursor.U16();
  header.internal_attributes = cursor.U16();
  header.external_attributes = cursor.U32();
  header.local_header_offset32 = cursor.U32();
  header.name = detail::ReadText(bytes, base, offset + 46, name_length);
  header.extra = detail::ReadRaw(bytes, base, offset + 46 + name_length, extra_length);
  // Needs the name, used in its error message, and the 32-bit fields, so it runs last. A malformed
  // extra block makes the whole read fail.
  detail::ApplyZip64(header, ParseExtraFields(header.extra));
  return header;
}

// Size of a central directory header as stored, comment included.
inline uint64_t RecordSize(const CentralHeader& header) {
  // A 10-byte name, a 12-byte extra block and no comment give 46 + 10 + 12 = 68.
  return 46 + header.name.size() + header.extra.size() + header.comment_length;
}

// Reads the 22 fixed bytes only; a comment's length is recorded but its text is not read.
inline EndRecord ReadEndRecord(Bytes bytes, uint64_t offset, uint64_t base = 0) {
  detail::Cursor cursor(bytes, base, offset, 22);
  detail::ExpectSignature(cursor, 0x06054b50, "end of central directory record", offset);
  EndRecord record;
  record.offset = offset;
  record.disk = cursor.U16();
  record.cd_disk = cursor.U16();
  record.entries_on_disk = cursor.U16();
  record.total_entries = cursor.U16();
  record.cd_size = cursor.U32();
  record.cd_offset = cursor.U32();
  record.comment_length = cursor.U16();
  return record;
}

inline Zip64Locator ReadZip64Locator(Bytes bytes, uint64_t offset, uint64_t base = 0) {
  detail::Cursor cursor(bytes, base, offset, 20);
  detail::ExpectSignature(cursor, 0x07064b50, "ZIP64 locator", offset);
  Zip64Locator locator;
  locator.offset = offset;
  locator.record_disk = cursor.U32();
  locator.record_offset = cursor.U64();
  locator.total_disks = cursor.U32();
  return locator;
}

// Reads the 56 fixed bytes; any extensible data behind them, which rest_size would include, is not
// read.
inline Zip64EndRecord ReadZip64EndRecord(Bytes bytes, uint64_t offset, uint64_t base = 0) {
  detail::Cursor cursor(bytes, base, offset, 56);
  detail::ExpectSignature(cursor, 0x06064b50, "ZIP64 end record", offset);
  Zip64EndRecord record;
  record.offset = offset;
  record.rest_size = cursor.U64();
  record.version_made_by = cursor.U16();
  record.version_needed = cursor.U16();
  record.disk = cursor.U32();
  record.cd_disk = cursor.U32();
  record.entries_on_disk = cursor.U64();
  record.total_entries = cursor.U64();
  record.cd_size = cursor.U64();
  record.cd_offset = cursor.U64();
  return record;
}

// Reads the end records and the central directory of an archive without comment.
// `bytes` must hold the archive's end, from its central directory on.
inline Archive ReadArchive(Bytes bytes, uint64_t base = 0) {
  if (bytes.size() < 22) detail::Fail("too short for an end of central directory record");
  // Archive offset just past the last byte, from which the end records are located backwards.
  const uint64_t end = base + bytes.size();
  Archive archive;
  archive.end = ReadEndRecord(bytes, end - 22, base);
  archive.cd_offset = archive.end.cd_offset;
  archive.cd_size = archive.end.cd_size;
  archive.entry_count = archive.end.total_entries;
  // The 20-byte locator would start at end - 42, that is 22 + 20 bytes back. The first test makes
  // sure the window reaches that far, since a small archive without ZIP64 records may be shorter
  // and must not fail here.
  if (end - 22 >= base + 20 &&
      detail::LittleEndian(bytes, detail::At(bytes, base, end - 42, 4), 4) == 0x07064b50) {
    archive.locator = ReadZip64Locator(bytes, end - 42, base);
    // The record is found by its stored archive offset, so the window has to include it.
    archive.zip64_end = ReadZip64EndRecord(bytes, archive.locator->record_offset, base);
    archive.cd_offset = archive.zip64_end->cd_offset;
    archive.cd_size = archive.zip64_end->cd_size;
    archive.entry_count = archive.zip64_end->total_entries;
  }
  // Called only for its exception. It rejects a directory outside the window and also ensures that
  // the sum of offset and size below cannot wrap.
  detail::At(bytes, base, archive.cd_offset, archive.cd_size);
  uint64_t pos = archive.cd_offset;
  for (uint64_t i = 0; i < archive.entry_count; ++i) {
    archive.entries.push_back(ReadCentralHeader(bytes, pos, base));
    // Headers have no stored record length, so each position follows from the size of the header
    // before it.
    pos += RecordSize(archive.entries.back());
  }
  // Catches a wrong entry count or directory size. It also covers the last header's comment, whose
  // bytes ReadCentralHeader does not range-check.
  if (pos != archive.cd_offset + archive.cd_size) {
    detail::Fail("central directory size does not match its headers");
  }
  return archive;
}

// The entry's data as stored (compressed bytes for a deflated entry).
inline std::vector<uint8_t> StoredData(Bytes bytes, const CentralHeader& entry, uint64_t base = 0) {
  // The local header is read because its extra block may differ in length from the directory's, so
  // the data position cannot be derived from the central header. The size comes from the
  // directory, as the local one may be zero or a ZIP64 marker.
  const LocalHeader local = ReadLocalHeader(bytes, entry.local_header_offset, base);
  return detail::ReadRaw(bytes, base, local.data_offset, entry.compressed_size);
}

// Raw inflate of a whole deflate stream whose output is `expected_size` bytes.
inline std::vector<uint8_t> Inflate(Bytes compressed, size_t expected_size) {
  // One spare byte: zlib refuses a null output pointer, and it shows trailing output.
  std::vector<uint8_t> out(expected_size + 1);
  // Zeroed allocator fields make zlib use its default allocation functions.
  z_stream stream{};
  // Negative window bits select raw deflate, without zlib header or checksum, as ZIP stores it; 15
  // allows the full 32 KiB window.
  if (inflateInit2(&stream, -15) != Z_OK) detail::Fail("inflateInit2 failed");
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  // Z_FINISH expects the complete input and enough output space in a single call, so only
  // Z_STREAM_END counts as success.
  const int result = inflate(&stream, Z_FINISH);
  const uLong consumed = stream.total_in;
  const uLong produced = stream.total_out;
  // Freed before the checks, because Fail throws and would otherwise leak the stream state.
  inflateEnd(&stream);
  // Truncated or corrupt input ends up here, as does output that overflows the spare byte. Output
  // exactly one byte too long still ends the stream and is caught by the size check below.
  if (result != Z_STREAM_END) detail::Fail("deflate stream does not end where expected");
  if (consumed != compressed.size()) detail::Fail("bytes left after the deflate stream");
  if (produced != expected_size) detail::Fail("inflated size differs from the recorded size");
  out.resize(expected_size);
  return out;
}

// The entry's uncompressed data; inflates method 8, copies method 0.
inline std::vector<uint8_t> ExtractEntry(Bytes bytes, const CentralHeader& entry,
                                         uint64_t base = 0) {
  std::vector<uint8_t> stored = StoredData(bytes, entry, base);
  if (entry.method == 0) return stored;
  // The size passed to Inflate is the directory's 64-bit value. The CRC is not compared here; a
  // caller can check the result with Crc32Of against entry.crc32.
  if (entry.method != 8) detail::Fail("unsupported method " + std::to_string(entry.method));
  return Inflate(stored, static_cast<size_t>(entry.uncompressed_size));
}

// Starts from zlib's initial value 0, so empty data gives 0, the CRC that ZIP records for an empty
// entry.
inline uint32_t Crc32Of(Bytes data) {
  return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// The entries of a whole archive in directory order. The archive must end in
// its end records, without a comment, right after its central directory.
inline std::vector<CentralHeader> CentralDirectory(Bytes bytes) {
  // Uses base 0, so the bytes must begin at the archive's first byte.
  const Archive archive = ReadArchive(bytes);
  if (archive.end.comment_length != 0) detail::Fail("comment after the end record");
  // With ZIP64 the first record after the directory is the ZIP64 end record, otherwise the
  // ordinary one. Bytes between the directory and that record make the check below fail.
  const uint64_t records = archive.zip64_end ? archive.zip64_end->offset : archive.end.offset;
  if (archive.cd_offset + archive.cd_size != records) {
    detail::Fail("central directory does not end where the end records start");
  }
  return archive.entries;
}

// Keeps the given order and any duplicates, so tests can compare the exact entry sequence.
inline std::vector<std::string> Names(const std::vector<CentralHeader>& entries) {
  std::vector<std::string> names;
  for (const CentralHeader& entry : entries) names.push_back(entry.name);
  return names;
}

// The entry's uncompressed data as text.
inline std::string EntryText(Bytes bytes, const CentralHeader& entry, uint64_t base = 0) {
  const std::vector<uint8_t> data = ExtractEntry(bytes, entry, base);
  return std::string(data.begin(), data.end());
}

// The text of the first entry named `name`.
inline std::string EntryText(Bytes bytes, const std::string& name) {
  // The loop's reference to a member of the temporary keeps the whole Archive alive until the loop
  // ends. The directory is parsed anew on each call, and the match is exact and case-sensitive.
  for (const CentralHeader& entry : ReadArchive(bytes).entries) {
    if (entry.name == name) return EntryText(bytes, entry);
  }
  detail::Fail("no entry " + name);
}

}  // namespace zip_test
