// Streaming ZIP writer: whole and streamed entries, ZIP64, the package marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "ovelund_3mf/write_options.hpp"

namespace ovelund_3mf::detail {

// What an entry rewritten from another archive keeps of its own: general
// purpose flags beside the data descriptor's (the UTF-8 name flag) and its
// time stamp.
struct EntryStamp {
  uint16_t extra_flags = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
};

// How an archive copied from another ends: its central directory in the
// other's order (`directory_order[k]` is the entry, counted in the order the
// entries were written, whose record comes k-th; empty for write order) and
// its comment (at most 65535 bytes).
struct ArchiveEnd {
  std::vector<size_t> directory_order;
  std::span<const uint8_t> comment;
};

// Writes one ZIP archive front to back into a vector, a file or a stream. It
// never seeks. One streamed entry may be open at a time; Finalize() writes the
// central directory. Destroying it without Finalize() writes nothing more.
class StreamingZipWriter {
 public:
  StreamingZipWriter(std::vector<uint8_t>& out, const WriteOptions& options);
  // A file sink's errors name `name_in_errors` (the target a temporary file
  // stands for), else `path`, with the system's reason.
  StreamingZipWriter(const std::filesystem::path& path, const WriteOptions& options);
  StreamingZipWriter(const std::filesystem::path& path, const WriteOptions& options,
                     const std::filesystem::path& name_in_errors);
  StreamingZipWriter(std::ostream& out, const WriteOptions& options);
  ~StreamingZipWriter();
  StreamingZipWriter(const StreamingZipWriter&) = delete;
  StreamingZipWriter& operator=(const StreamingZipWriter&) = delete;

  // Streamed entries: data descriptor after the data. Without a stamp the
  // entry gets the writer's time, and the package marker when its name is a
  // model part's; with one, the marker when `model_part` says so.
  void BeginDeflateEntry(const std::string& name);
  void BeginDeflateEntry(const std::string& name, const EntryStamp& stamp, bool model_part);
  void WriteChunk(const void* data, size_t size);
  // WriteChunk in place: room for at least one byte of the entry's data,
  // then CommitChunk(n) for the first n bytes written there.
  std::span<uint8_t> ChunkRoom();
  void CommitChunk(size_t size);
  void EndEntry();

  // A complete entry whose data is known in full.
  void WriteWholeEntry(const std::string& name, std::span<const uint8_t> data);
  void WriteWholeEntry(const std::string& name, const std::string& data);

  // An entry of another archive copied as it is: `local` holds its local
  // header, data and data descriptor; `central` its central record, whose
  // local header offset is moved to the copy (see RelocatedCentralHeader,
  // which takes the two real sizes). False, with nothing written, when the
  // record's extra fields leave no room for a ZIP64 offset the copy needs.
  bool CopyRawEntry(std::span<const uint8_t> local, std::span<const uint8_t> central,
                    uint64_t compressed_size, uint64_t uncompressed_size);

  // Central directory and end records; the last call.
  void Finalize(const ArchiveEnd& end = {});

  // Bytes handed to the sink so far.
  uint64_t BytesWritten() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ovelund_3mf::detail
