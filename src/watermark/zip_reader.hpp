// Reading ZIP archives from memory: the central directory and entry data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ovelund_3mf::detail {

// One central directory record as read; the 64-bit fields hold the ZIP64
// values where the record has them.
struct ZipEntry {
  std::string name;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
};

// The central directory of the archive in `data`, in directory order (ZIP64
// aware, comment after the end record allowed). Empty when no usable
// directory is found; a directory that declares more records than it holds
// gives the records that fit. Never reads outside `data`.
std::vector<ZipEntry> FindZipEntries(std::span<const uint8_t> data);

// The stored bytes of `entry`, located through its local header; empty when
// the header is missing or the data would run past the end of `data`.
std::optional<std::span<const uint8_t>> EntryData(std::span<const uint8_t> data,
                                                  const ZipEntry& entry);

// Receives inflated bytes piece by piece.
using InflateSink = std::function<void(std::span<const uint8_t>)>;

// Inflates the raw deflate stream in `compressed`, handing its output to `sink`
// in pieces. True when the stream ends properly after exactly `expected_size`
// output bytes; false for damaged data, a stream that stops early, or output of
// another size (inflation stops as soon as it passes `expected_size`). Memory
// use is one fixed piece buffer, whatever sizes the archive declares.
bool InflateRaw(std::span<const uint8_t> compressed, uint64_t expected_size,
                const InflateSink& sink);

}  // namespace ovelund_3mf::detail
