// Compression side of the ZIP writer: raw deflate for whole and streamed entries, CRC-32.
#include "package/deflate.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "ovelund_3mf/errors.hpp"
#include "package/zip_records.hpp"
#include "package/zip_writer_impl.hpp"

namespace ovelund_3mf::detail {
namespace {

// zlib counts input and output in 32-bit integers.
constexpr size_t kMaxZlibLength = std::numeric_limits<uInt>::max();
// Negative window bits make zlib emit raw deflate, without its own header and trailer, as ZIP
// entries need; 15 gives a 32 KiB window.
constexpr int kRawDeflateWindowBits = -15;
constexpr int kDefaultMemLevel = 8;
constexpr size_t kStreamOutputBufferSize = 16384;

bool WantsDeflate(size_t size, const WriteOptions& options) {
  using Compression = WriteOptions::Compression;
  if (options.compression == Compression::Store) return false;
  // Only Auto looks at the threshold, and an entry of exactly that size is still compressed.
  if (options.compression == Compression::Auto && size < options.compression_threshold)
    return false;
  // The upper bound lets CompressWholeEntry pass the whole size to zlib in one 32-bit count.
  return size > 0 && size <= kMaxZlibLength;
}

// zlib may declare its input pointer non-const, but deflate only reads through it.
Bytef* ZlibInput(const void* data) { return static_cast<Bytef*>(const_cast<void*>(data)); }

}  // namespace

// Start with 0 and pass each result back in to continue over further data. Sizes beyond zlib's
// 32-bit count are split: 5 GiB runs as 4294967295 bytes, then 1073741825.
uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t size) {
  const auto* bytes = static_cast<const Bytef*>(data);
  uLong running = crc;
  while (size > 0) {
    const size_t piece = std::min(size, kMaxZlibLength);
    running = crc32(running, bytes, static_cast<uInt>(piece));
    bytes += piece;
    size -= piece;
  }
  return static_cast<uint32_t>(running);
}

bool InitRawDeflate(z_stream& stream, int level) {
  // Null allocator fields make zlib use its default allocation functions.
  std::memset(&stream, 0, sizeof stream);
  return deflateInit2(&stream, level, Z_DEFLATED, kRawDeflateWindowBits, kDefaultMemLevel,
                      Z_DEFAULT_STRATEGY) == Z_OK;
}

WholeEntryBody CompressWholeEntry(std::span<const uint8_t> data, const WriteOptions& options) {
  if (!WantsDeflate(data.size(), options)) return {};
  z_stream stream;
  if (!InitRawDeflate(stream, options.deflate_level)) return {};

  // compressBound covers the worst case, so a single Z_FINISH call can complete the stream.
  std::vector<uint8_t> out(compressBound(static_cast<uLong>(data.size())));
  stream.next_in = ZlibInput(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
    deflateEnd(&stream);
    return {};
  }
  if (deflateEnd(&stream) != Z_OK) return {};

  // total_out is a field of the caller's struct, so it is still readable after deflateEnd.
  out.resize(stream.total_out);
  // Output that merely equals the input size is dropped too, since it saves nothing.
  if (out.size() >= data.size()) return {};
  return {kMethodDeflated, std::move(out)};
}

bool StreamingZipWriter::Impl::StartDeflate() {
  zstream_live = InitRawDeflate(zstream, options.deflate_level);
  return zstream_live;
}

void StreamingZipWriter::Impl::DeflateChunk(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const size_t piece = std::min(size, kMaxZlibLength);
    zstream.next_in = ZlibInput(bytes);
    zstream.avail_in = static_cast<uInt>(piece);
    FlushDeflate(Z_NO_FLUSH);
    bytes += piece;
    size -= piece;
  }
}

void StreamingZipWriter::Impl::FinishDeflate() {
  zstream.next_in = nullptr;
  zstream.avail_in = 0;
  FlushDeflate(Z_FINISH);
  EndZstream();
}

// Calls deflate until it leaves room in the buffer, which shows that nothing more is pending. With
// 40000 bytes pending, the passes yield 16384, 16384 and 7232, and the last ends the loop.
void StreamingZipWriter::Impl::FlushDeflate(int flush) {
  std::array<uint8_t, kStreamOutputBufferSize> buffer;
  for (;;) {
    zstream.next_out = buffer.data();
    zstream.avail_out = static_cast<uInt>(buffer.size());
    if (deflate(&zstream, flush) == Z_STREAM_ERROR) throw IOError("zlib deflate stream error");
    const size_t produced = buffer.size() - zstream.avail_out;
    // If the output ended exactly at a full buffer, the extra pass produces nothing; zlib then may
    // report Z_BUF_ERROR, which is not fatal.
    if (produced == 0) return;
    SinkAppend(buffer.data(), produced);
    if (zstream.avail_out != 0) return;
  }
}

void StreamingZipWriter::Impl::EndZstream() {
  // The flag ensures that deflateEnd runs once per successful StartDeflate.
  if (!zstream_live) return;
  deflateEnd(&zstream);
  zstream_live = false;
}

}  // namespace ovelund_3mf::detail
