// Byte layout of the ZIP records: local header, data descriptor, central directory, end records.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/zip_constants.hpp"

namespace ovelund_3mf::detail {

// The fields of one entry's directory record, as the writer writes them and
// the reader reads them (the 64-bit fields hold the ZIP64 values where a
// record has them). A local header holds all but the offset. `Name` owns the
// name or views an archive's bytes.
template <class Name>
struct BasicZipRecord {
  Name name;
  uint16_t method = kMethodStored;
  uint16_t flags = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
};

// A record with its own copy of the name.
using ZipEntry = BasicZipRecord<std::string>;
// A record whose name views bytes kept elsewhere.
using ZipRecord = BasicZipRecord<std::string_view>;

// Totals of a written central directory, the input of the end records.
struct CentralDirectoryTotals {
  uint64_t entry_count = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  bool any_entry_zip64 = false;
};

// True when a size or the offset of the entry does not fit 32 bits.
bool NeedsZip64(const ZipRecord& entry);

// A central record of another archive (`record`: header, name, extra
// fields, comment, as read), moved to name its local header at `new_offset`.
// A ZIP64 field is added or rewritten when the offset needs one (its other
// values from the real sizes); otherwise only the offset changes. Nothing
// when the extra fields would then pass 65535 bytes.
std::optional<std::vector<uint8_t>> RelocatedCentralHeader(std::span<const uint8_t> record,
                                                           uint64_t compressed_size,
                                                           uint64_t uncompressed_size,
                                                           uint64_t new_offset);

// Each Append* function adds one record to the end of `out`.

// Header, name, the ZIP64 sizes when a size needs them (streamed entries
// give zeros: their sizes follow the data) and, with `package_marker` (a
// model part's), the package marker.
void AppendLocalHeader(std::vector<uint8_t>& out, const ZipRecord& fields, bool package_marker);
void AppendDataDescriptor(std::vector<uint8_t>& out, uint32_t crc32, uint64_t compressed_size,
                          uint64_t uncompressed_size);
// Header, name and, when the entry needs it, the ZIP64 extended information field.
void AppendCentralHeader(std::vector<uint8_t>& out, const ZipRecord& entry);
// The ZIP64 end record and locator when needed, then the end of central
// directory record and the archive comment (at most 65535 bytes).
void AppendEndRecords(std::vector<uint8_t>& out, const CentralDirectoryTotals& totals,
                      std::span<const uint8_t> comment = {});

}  // namespace ovelund_3mf::detail
