// Reading ZIP archives from memory: the central directory and entry data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zip/zip_records.hpp"

namespace ovelund_3mf::detail {

// Walks the central directory of an archive in memory without copying it:
// records are visited in directory order, each with its position, and can be
// read again later from that position. Holds nothing but the directory's place.
class ZipDirectory {
 public:
  // Locates the directory; found() is false when there is no usable one.
  explicit ZipDirectory(std::span<const uint8_t> data);

  bool found() const { return found_; }
  // The record count the archive declares: the ZIP64 end record's when there
  // is one, else the end record's. It need not be the number of records
  // ForEach visits; a reader that trusts neither compares the two.
  uint64_t declared_records() const { return declared_; }
  // False when a ZIP64 end record's count differs from the end record's
  // own, unless the latter is saturated (0xFFFF).
  bool end_records_agree() const { return end_records_agree_; }
  uint64_t size() const { return end_ - offset_; }

  // Calls visit(record, position) for each complete record, in order: the
  // records laid one after another from the start of the directory for as
  // long as they fit in its declared size, whatever count the end records
  // declare (as Python's zipfile reads them). The walk stops at the first
  // bytes that are not a complete record.
  void ForEach(const std::function<void(const ZipRecord&, uint64_t)>& visit) const;
  // The record at a position that ForEach handed out.
  std::optional<ZipRecord> At(uint64_t position) const;

 private:
  std::span<const uint8_t> data_;
  bool found_ = false;
  uint64_t declared_ = 0;
  bool end_records_agree_ = true;
  uint64_t offset_ = 0;
  uint64_t end_ = 0;
};

// The stored bytes of the entry whose local header is at `local_header_offset`;
// empty when the header is missing or its `compressed_size` bytes of data
// would run past the end of `data`.
std::optional<std::span<const uint8_t>> EntryData(std::span<const uint8_t> data,
                                                  uint64_t local_header_offset,
                                                  uint64_t compressed_size);
inline std::optional<std::span<const uint8_t>> EntryData(std::span<const uint8_t> data,
                                                         const ZipEntry& entry) {
  return EntryData(data, entry.local_header_offset, entry.compressed_size);
}

// The whole text of the first entry named `name`, in directory order, stored
// or deflated; nothing when there is none, or when its data is missing,
// damaged, encrypted or declared longer than `limit` bytes (the CRC-32 is
// not checked).
std::optional<std::string> ReadEntryText(std::span<const uint8_t> data, const ZipDirectory& directory,
                                         std::string_view name, uint64_t limit);

}  // namespace ovelund_3mf::detail
