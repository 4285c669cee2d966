// Encodes the ZIP records little-endian into byte buffers.
#include "zip/zip_records.hpp"

#include "core/byte_order.hpp"
#include "format/package_marker.hpp"

namespace ovelund_3mf::detail {
namespace {

constexpr uint64_t k32BitLimit = uint64_t{1} << 32;
constexpr uint16_t kSaturated16 = 0xFFFF;
// Three 8-byte values: both sizes and the local header offset. With the 4 bytes of id and length,
// the whole field takes 28.
constexpr uint16_t kZip64ExtraDataSize = 24;
constexpr uint16_t kZip64ExtraFieldSize = 4 + kZip64ExtraDataSize;
// A local header's ZIP64 field: the two sizes, no offset.
constexpr uint16_t kZip64LocalExtraDataSize = 16;
constexpr uint16_t kZip64LocalExtraFieldSize = 4 + kZip64LocalExtraDataSize;
// The ZIP64 end record's size field counts the bytes after itself.
constexpr uint64_t kZip64EndRestSize = kZip64EndRecordBytes - 12;

void PutBytes(std::vector<uint8_t>& out, std::string_view bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Keeps the low 32 bits. In the local and central headers it is reached only when the ZIP64 test
// has failed, so nothing is cut off there.
uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

// A value of 5 GiB becomes the marker, which sends the reader to the ZIP64 record for the real
// number.
uint32_t Saturate32(uint64_t value) {
  return value >= k32BitLimit ? kZip64Marker : static_cast<uint32_t>(value);
}

void AppendZip64End(std::vector<uint8_t>& out, const CentralDirectoryTotals& totals) {
  Append32(out, kZip64EndSignature);
  // Leaves out the 4-byte signature and this 8-byte field: 56 - 12 = 44.
  Append64(out, kZip64EndRestSize);
  Append16(out, kVersionZip64);
  Append16(out, kVersionZip64);
  Append32(out, 0);  // number of this disk
  Append32(out, 0);  // disk holding the central directory
  // Entries on this disk, then entries in total; the two are equal because the archive is a single
  // disk.
  Append64(out, totals.entry_count);
  Append64(out, totals.entry_count);
  Append64(out, totals.size);
  Append64(out, totals.offset);
}

void AppendZip64Locator(std::vector<uint8_t>& out, uint64_t zip64_end_offset) {
  Append32(out, kZip64LocatorSignature);
  Append32(out, 0);  // disk holding the ZIP64 end record
  Append64(out, zip64_end_offset);
  Append32(out, 1);  // total number of disks
}

// One ZIP64 entry is enough to require the ZIP64 end record, even when the totals themselves are
// small.
bool NeedsZip64End(const CentralDirectoryTotals& totals) {
  return totals.entry_count > kSaturated16 || totals.any_entry_zip64 ||
         totals.offset >= k32BitLimit || totals.size >= k32BitLimit;
}

}  // namespace

// The offset counts here but not in AppendLocalHeader, whose record has no offset field. A 10-byte
// entry that starts at 5 GiB thus gets a classic local header and a ZIP64 central one.
bool NeedsZip64(const ZipRecord& entry) {
  return entry.compressed_size >= k32BitLimit || entry.uncompressed_size >= k32BitLimit ||
         entry.local_header_offset >= k32BitLimit;
}

void AppendLocalHeader(std::vector<uint8_t>& out, const ZipRecord& fields, bool package_marker) {
  // The local ZIP64 field holds both sizes, even when only one needs it.
  const bool zip64 =
      fields.compressed_size >= k32BitLimit || fields.uncompressed_size >= k32BitLimit;
  // Worked out in advance because the length precedes the fields. It must equal the bytes appended
  // after the name, since EntryData adds it to find where the data starts.
  const size_t extra_length = (zip64 ? kZip64LocalExtraFieldSize : 0) +
                              (package_marker ? kPackageMarkerField.size() : 0);
  Append32(out, kLocalHeaderSignature);
  Append16(out, zip64 ? kVersionZip64 : kVersionClassic);
  Append16(out, fields.flags);
  Append16(out, fields.method);
  Append16(out, fields.dos_time);
  Append16(out, fields.dos_date);
  Append32(out, fields.crc32);
  Append32(out, zip64 ? kZip64Marker : Low32(fields.compressed_size));
  Append32(out, zip64 ? kZip64Marker : Low32(fields.uncompressed_size));
  Append16(out, static_cast<uint16_t>(fields.name.size()));
  Append16(out, static_cast<uint16_t>(extra_length));
  PutBytes(out, fields.name);
  if (zip64) {
    Append16(out, kZip64ExtraId);
    Append16(out, kZip64LocalExtraDataSize);
    // The format puts the uncompressed size first here, the reverse of the 32-bit fields above.
    // ReadZip64Extra expects this order.
    Append64(out, fields.uncompressed_size);
    Append64(out, fields.compressed_size);
  }
  if (package_marker) out.insert(out.end(), kPackageMarkerField.begin(), kPackageMarkerField.end());
}

void AppendDataDescriptor(std::vector<uint8_t>& out, uint32_t crc32, uint64_t compressed_size,
                          uint64_t uncompressed_size) {
  Append32(out, kDataDescriptorSignature);
  Append32(out, crc32);
  Append32(out, Low32(compressed_size));
  Append32(out, Low32(uncompressed_size));
}

void AppendCentralHeader(std::vector<uint8_t>& out, const ZipRecord& entry) {
  const bool zip64 = NeedsZip64(entry);
  const uint16_t version = zip64 ? kVersionZip64 : kVersionClassic;
  Append32(out, kCentralHeaderSignature);
  Append16(out, version);  // made by
  Append16(out, version);  // needed to extract
  Append16(out, entry.flags);
  Append16(out, entry.method);
  Append16(out, entry.dos_time);
  Append16(out, entry.dos_date);
  Append32(out, entry.crc32);
  // Once one value needs 64 bits, all three 32-bit fields are saturated. This must match the extra
  // field below, which then holds all three values: a reader takes a value from there only if its
  // 32-bit field is the marker.
  Append32(out, zip64 ? kZip64Marker : Low32(entry.compressed_size));
  Append32(out, zip64 ? kZip64Marker : Low32(entry.uncompressed_size));
  Append16(out, static_cast<uint16_t>(entry.name.size()));
  Append16(out, zip64 ? kZip64ExtraFieldSize : uint16_t{0});
  Append16(out, 0);  // file comment length
  Append16(out, 0);  // disk number start
  Append16(out, 0);  // internal file attributes
  Append32(out, 0);  // external file attributes
  Append32(out, zip64 ? kZip64Marker : Low32(entry.local_header_offset));
  PutBytes(out, entry.name);
  if (!zip64) return;
  Append16(out, kZip64ExtraId);
  Append16(out, kZip64ExtraDataSize);
  Append64(out, entry.uncompressed_size);
  Append64(out, entry.compressed_size);
  Append64(out, entry.local_header_offset);
}

// To be appended right after the central directory, because the locator is given offset + size as
// the place of the ZIP64 end record: 5000 + 300 gives 5300. The locator must directly precede the
// classic end record, which is where ApplyZip64 looks for it.
void AppendEndRecords(std::vector<uint8_t>& out, const CentralDirectoryTotals& totals,
                      std::span<const uint8_t> comment) {
  if (NeedsZip64End(totals)) {
    AppendZip64End(out, totals);
    AppendZip64Locator(out, totals.offset + totals.size);
  }
  // 70000 entries are written as 65535; end_records_agree() accepts that value beside the true
  // ZIP64 count.
  const uint16_t count =
      totals.entry_count > kSaturatedCount ? kSaturatedCount : static_cast<uint16_t>(totals.entry_count);
  Append32(out, kEndSignature);
  Append16(out, 0);  // number of this disk
  Append16(out, 0);  // disk holding the central directory
  Append16(out, count);
  Append16(out, count);
  Append32(out, Saturate32(totals.size));
  Append32(out, Saturate32(totals.offset));
  Append16(out, static_cast<uint16_t>(comment.size()));
  out.insert(out.end(), comment.begin(), comment.end());
}

// Expects `record` to be one whole central header with its name, extra fields and comment, since
// the lengths in it are followed as they stand. The sizes passed in are the real ones, needed
// where the record holds only the marker. Empty when the rebuilt extra fields outgrow their 16-bit
// length.
std::optional<std::vector<uint8_t>> RelocatedCentralHeader(std::span<const uint8_t> record,
                                                           uint64_t compressed_size,
                                                           uint64_t uncompressed_size,
                                                           uint64_t new_offset) {
  std::vector<uint8_t> out(record.begin(), record.end());
  const bool offset64 = Load32(record, kCentralLocalOffsetAt) == kZip64Marker;
  // An offset equal to the marker would be misread as saturated, so it takes the long way. So does
  // a record whose offset is already in a ZIP64 field, however small the new one is.
  if (!offset64 && new_offset < kZip64Marker) {
    StoreLittleEndian(out.data() + kCentralLocalOffsetAt, new_offset, 4);
    return out;
  }
  // Every extra field but the ZIP64 one as it was, then a ZIP64 field with
  // the sizes whose 32-bit fields are saturated, and the new offset.
  const uint64_t extra_at = kCentralHeaderBytes + Load16(record, kCentralNameLengthAt);
  const uint64_t extra_end = extra_at + Load16(record, kCentralExtraLengthAt);
  std::vector<uint8_t> extra;
  for (uint64_t at = extra_at; at + kExtraFieldHeaderBytes <= extra_end;) {
    const uint64_t next = at + kExtraFieldHeaderBytes + Load16(record, at + 2);
    // A field that overruns the area ends the copying; it and whatever follows it are left out of
    // the rebuilt record.
    if (next > extra_end) break;
    // Points at the last byte and adds one, because record[next] would index past the end when the
    // extra fields close the record.
    if (Load16(record, at) != kZip64ExtraId) extra.insert(extra.end(), &record[at], &record[next - 1] + 1);
    at = next;
  }
  std::vector<uint64_t> values;
  // The 32-bit size fields are copied unchanged, so exactly the saturated ones need a value here,
  // in the order readers expect. If only the compressed size is saturated, the field holds it and
  // the offset, 16 bytes.
  if (Load32(record, kCentralUncompressedSizeAt) == kZip64Marker) values.push_back(uncompressed_size);
  if (Load32(record, kCentralCompressedSizeAt) == kZip64Marker) values.push_back(compressed_size);
  values.push_back(new_offset);
  Append16(extra, kZip64ExtraId);
  Append16(extra, static_cast<uint16_t>(8 * values.size()));
  for (const uint64_t value : values) Append64(extra, value);
  if (extra.size() > kSaturated16) return std::nullopt;
  // Everything up to the end of the name, then the new extra fields, then the comment. The header
  // still has the old extra length and offset, which are patched next.
  std::vector<uint8_t> rebuilt(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(extra_at));
  rebuilt.insert(rebuilt.end(), extra.begin(), extra.end());
  rebuilt.insert(rebuilt.end(), record.begin() + static_cast<std::ptrdiff_t>(extra_end), record.end());
  StoreLittleEndian(rebuilt.data() + kCentralExtraLengthAt, extra.size(), 2);
  // Saturated even for a small offset, because the offset is now in the ZIP64 field and readers
  // look there only on seeing the marker.
  StoreLittleEndian(rebuilt.data() + kCentralLocalOffsetAt, kZip64Marker, 4);
  // The version needed (its low byte; the high byte names the system) is at least ZIP64's.
  const uint16_t needed = Load16(record, kCentralVersionNeededAt);
  // Raises the version but never lowers it, and keeps the high byte: 0x0314 (version 20) becomes
  // 0x032D (version 45).
  if ((needed & 0xFF) < kVersionZip64) {
    StoreLittleEndian(rebuilt.data() + kCentralVersionNeededAt, (needed & 0xFF00) | kVersionZip64, 2);
  }
  return rebuilt;
}

}  // namespace ovelund_3mf::detail
