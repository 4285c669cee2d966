// The private state of StreamingZipWriter, shared by its record side and its deflate side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ovelund_3mf/write_options.hpp"
#include "package/block_deflate.hpp"
#include "package/zip_records.hpp"
#include "package/zip_writer.hpp"

namespace ovelund_3mf::detail {

enum class SinkKind : int { Vector = 0, File = 1, Stream = 2 };

struct StreamingZipWriter::Impl {
  SinkKind sink_kind = SinkKind::Vector;
  std::vector<uint8_t>* out_vector = nullptr;
  std::ofstream file;
  std::ostream* out_stream = nullptr;
  uint64_t bytes_written = 0;  // also the archive offset of the next byte
  WriteOptions options;
  std::vector<CentralDirectoryEntry> entries;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  bool in_entry = false;
  bool deflating = false;
  std::string entry_name;
  uint64_t local_header_offset = 0;
  uint64_t data_start = 0;
  uint64_t uncompressed_size = 0;
  uint32_t crc = 0;  // of a stored entry; a deflated one takes its CRC from the deflater
  // The compressor of deflated streamed entries, kept from one entry to the next.
  std::unique_ptr<BlockDeflater> deflater;
  std::optional<bool> deflate_level_accepted;  // zlib's answer, once asked

  explicit Impl(const WriteOptions& writer_options);
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Every byte of the archive goes through here.
  void SinkAppend(const void* data, size_t size);
  void SinkAppend(const std::vector<uint8_t>& bytes) { SinkAppend(bytes.data(), bytes.size()); }
  void WriteCentralDirectory();

  // Deflate side of streamed entries (deflate.cpp).
  // Starts the compressor of the open entry; false, when zlib refuses the
  // level, leaves the entry stored.
  bool StartDeflate();
  // Hands one chunk to the compressor, which passes compressed blocks to the sink.
  void DeflateChunk(const void* data, size_t size);
  // Closes the compressed stream, takes its CRC-32 and ends the compressor.
  void FinishDeflate();
};

}  // namespace ovelund_3mf::detail
