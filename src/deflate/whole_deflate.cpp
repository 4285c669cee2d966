// Raw deflate with zlib: the stream set-up, and whole entries compressed at once.
#include "deflate/whole_deflate.hpp"

#include <cstring>
#include <limits>

#include "format/zip_constants.hpp"

namespace ovelund_3mf::detail {
namespace {

// zlib counts input and output in 32-bit integers.
constexpr size_t kMaxZlibLength = std::numeric_limits<uInt>::max();
// The negative sign makes zlib write bare deflate data without its header and checksum; 15 selects
// a 32 KiB window.
constexpr int kRawDeflateWindowBits = -15;
constexpr int kDefaultMemLevel = 8;

bool WantsDeflate(size_t size, const WriteOptions& options) {
  using Compression = WriteOptions::Compression;
  if (options.compression == Compression::Store) return false;
  if (options.compression == Compression::Auto && size < options.compression_threshold)
    return false;
  // Empty input cannot get smaller, and a longer one would not fit the 32-bit avail_in.
  return size > 0 && size <= kMaxZlibLength;
}

Bytef* ZlibInput(const void* data) { return static_cast<Bytef*>(const_cast<void*>(data)); }

}  // namespace

bool InitRawDeflate(z_stream& stream, int level) {
  // Null zalloc and zfree make zlib use its default allocator.
  std::memset(&stream, 0, sizeof stream);
  return deflateInit2(&stream, level, Z_DEFLATED, kRawDeflateWindowBits, kDefaultMemLevel,
                      Z_DEFAULT_STRATEGY) == Z_OK;
}

// Each early return gives method 0 without bytes, so a zlib failure leads to a stored entry, not
// an error.
WholeEntryBody CompressWholeEntry(std::span<const uint8_t> data, const WriteOptions& options) {
  if (!WantsDeflate(data.size(), options)) return {};
  z_stream stream;
  if (!InitRawDeflate(stream, options.deflate_level)) return {};

  std::vector<uint8_t> out(compressBound(static_cast<uLong>(data.size())));
  stream.next_in = ZlibInput(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  // One call gets all the input and must finish the stream; any other status still needs
  // deflateEnd to release zlib's state.
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
    deflateEnd(&stream);
    return {};
  }
  if (deflateEnd(&stream) != Z_OK) return {};

  out.resize(stream.total_out);
  // A tie stays stored: 100 bytes deflated to 100 return method 0, to 99 method 8.
  if (out.size() >= data.size()) return {};
  return {kMethodDeflated, std::move(out)};
}

}  // namespace ovelund_3mf::detail
