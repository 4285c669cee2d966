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

// Writes one ZIP archive front to back into a vector, a file or a stream. It
// never seeks. One streamed entry may be open at a time; Finalize() writes the
// central directory. Destroying it without Finalize() writes nothing more.
class StreamingZipWriter {
 public:
  StreamingZipWriter(std::vector<uint8_t>& out, const WriteOptions& options);
  StreamingZipWriter(const std::filesystem::path& path, const WriteOptions& options);
  StreamingZipWriter(std::ostream& out, const WriteOptions& options);
  ~StreamingZipWriter();
  StreamingZipWriter(const StreamingZipWriter&) = delete;
  StreamingZipWriter& operator=(const StreamingZipWriter&) = delete;

  // Streamed entries: data descriptor after the data.
  void BeginDeflateEntry(const std::string& name);
  void WriteChunk(const void* data, size_t size);
  void EndEntry();

  // A complete entry whose data is known in full.
  void WriteWholeEntry(const std::string& name, std::span<const uint8_t> data);
  void WriteWholeEntry(const std::string& name, const std::string& data);

  // Central directory and end records; the last call.
  void Finalize();

  // Bytes handed to the sink so far.
  uint64_t BytesWritten() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ovelund_3mf::detail
