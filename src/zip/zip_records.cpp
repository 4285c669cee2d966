// Encodes the ZIP records little-endian into byte buffers.
#include "zip/zip_records.hpp"

#include "format/package_marker.hpp"
#include "format/part_names.hpp"

namespace ovelund_3mf::detail {
namespace {

constexpr uint64_t k32BitLimit = uint64_t{1} << 32;
constexpr uint16_t kSaturated16 = 0xFFFF;
constexpr uint16_t kVersionClassic = 20;
constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kZip64ExtraDataSize = 24;
constexpr uint16_t kZip64ExtraFieldSize = 4 + kZip64ExtraDataSize;
// A local header's ZIP64 field: the two sizes, no offset.
constexpr uint16_t kZip64LocalExtraDataSize = 16;
constexpr uint16_t kZip64LocalExtraFieldSize = 4 + kZip64LocalExtraDataSize;
// The ZIP64 end record's size field counts the bytes after itself.
constexpr uint64_t kZip64EndRestSize = kZip64EndRecordBytes - 12;

void PutU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutU64(std::vector<uint8_t>& out, uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutBytes(std::vector<uint8_t>& out, std::string_view bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

uint32_t Saturate32(uint64_t value) {
  return value >= k32BitLimit ? kZip64Marker : static_cast<uint32_t>(value);
}

void AppendZip64End(std::vector<uint8_t>& out, const CentralDirectoryTotals& totals) {
  PutU32(out, kZip64EndSignature);
  PutU64(out, kZip64EndRestSize);
  PutU16(out, kVersionZip64);
  PutU16(out, kVersionZip64);
  PutU32(out, 0);  // number of this disk
  PutU32(out, 0);  // disk holding the central directory
  PutU64(out, totals.entry_count);
  PutU64(out, totals.entry_count);
  PutU64(out, totals.size);
  PutU64(out, totals.offset);
}

void AppendZip64Locator(std::vector<uint8_t>& out, uint64_t zip64_end_offset) {
  PutU32(out, kZip64LocatorSignature);
  PutU32(out, 0);  // disk holding the ZIP64 end record
  PutU64(out, zip64_end_offset);
  PutU32(out, 1);  // total number of disks
}

bool NeedsZip64End(const CentralDirectoryTotals& totals) {
  return totals.entry_count > kSaturated16 || totals.any_entry_zip64 ||
         totals.offset >= k32BitLimit || totals.size >= k32BitLimit;
}

}  // namespace

bool NeedsZip64(const CentralDirectoryEntry& entry) {
  return entry.compressed_size >= k32BitLimit || entry.uncompressed_size >= k32BitLimit ||
         entry.local_header_offset >= k32BitLimit;
}

void AppendLocalHeader(std::vector<uint8_t>& out, const LocalHeaderFields& fields) {
  const bool marked = IsModelPartName(fields.name);
  // The local ZIP64 field holds both sizes, even when only one needs it.
  const bool zip64 =
      fields.compressed_size >= k32BitLimit || fields.uncompressed_size >= k32BitLimit;
  const size_t extra_length = (zip64 ? kZip64LocalExtraFieldSize : 0) +
                              (marked ? kPackageMarkerField.size() : 0);
  PutU32(out, kLocalHeaderSignature);
  PutU16(out, zip64 ? kVersionZip64 : kVersionClassic);
  PutU16(out, fields.flags);
  PutU16(out, fields.method);
  PutU16(out, fields.dos_time);
  PutU16(out, fields.dos_date);
  PutU32(out, fields.crc32);
  PutU32(out, zip64 ? kZip64Marker : Low32(fields.compressed_size));
  PutU32(out, zip64 ? kZip64Marker : Low32(fields.uncompressed_size));
  PutU16(out, static_cast<uint16_t>(fields.name.size()));
  PutU16(out, static_cast<uint16_t>(extra_length));
  PutBytes(out, fields.name);
  if (zip64) {
    PutU16(out, kZip64ExtraId);
    PutU16(out, kZip64LocalExtraDataSize);
    PutU64(out, fields.uncompressed_size);
    PutU64(out, fields.compressed_size);
  }
  if (marked) out.insert(out.end(), kPackageMarkerField.begin(), kPackageMarkerField.end());
}

void AppendDataDescriptor(std::vector<uint8_t>& out, uint32_t crc32, uint64_t compressed_size,
                          uint64_t uncompressed_size) {
  PutU32(out, kDataDescriptorSignature);
  PutU32(out, crc32);
  PutU32(out, Low32(compressed_size));
  PutU32(out, Low32(uncompressed_size));
}

void AppendCentralHeader(std::vector<uint8_t>& out, const CentralDirectoryEntry& entry) {
  const bool zip64 = NeedsZip64(entry);
  const uint16_t version = zip64 ? kVersionZip64 : kVersionClassic;
  PutU32(out, kCentralHeaderSignature);
  PutU16(out, version);  // made by
  PutU16(out, version);  // needed to extract
  PutU16(out, entry.flags);
  PutU16(out, entry.method);
  PutU16(out, entry.dos_time);
  PutU16(out, entry.dos_date);
  PutU32(out, entry.crc32);
  PutU32(out, zip64 ? kZip64Marker : Low32(entry.compressed_size));
  PutU32(out, zip64 ? kZip64Marker : Low32(entry.uncompressed_size));
  PutU16(out, static_cast<uint16_t>(entry.name.size()));
  PutU16(out, zip64 ? kZip64ExtraFieldSize : uint16_t{0});
  PutU16(out, 0);  // file comment length
  PutU16(out, 0);  // disk number start
  PutU16(out, 0);  // internal file attributes
  PutU32(out, 0);  // external file attributes
  PutU32(out, zip64 ? kZip64Marker : Low32(entry.local_header_offset));
  PutBytes(out, entry.name);
  if (!zip64) return;
  PutU16(out, kZip64ExtraId);
  PutU16(out, kZip64ExtraDataSize);
  PutU64(out, entry.uncompressed_size);
  PutU64(out, entry.compressed_size);
  PutU64(out, entry.local_header_offset);
}

void AppendEndRecords(std::vector<uint8_t>& out, const CentralDirectoryTotals& totals) {
  if (NeedsZip64End(totals)) {
    AppendZip64End(out, totals);
    AppendZip64Locator(out, totals.offset + totals.size);
  }
  const uint16_t count =
      totals.entry_count > kSaturated16 ? kSaturated16 : static_cast<uint16_t>(totals.entry_count);
  PutU32(out, kEndSignature);
  PutU16(out, 0);  // number of this disk
  PutU16(out, 0);  // disk holding the central directory
  PutU16(out, count);
  PutU16(out, count);
  PutU32(out, Saturate32(totals.size));
  PutU32(out, Saturate32(totals.offset));
  PutU16(out, 0);  // comment length
}

}  // namespace ovelund_3mf::detail
