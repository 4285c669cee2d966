// Raw deflate with zlib: the stream set-up, and whole entries compressed at once.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ovelund_3mf/write_options.hpp"

namespace ovelund_3mf::detail {

// deflateInit2 for raw deflate at `level` on a zeroed stream; false when zlib refuses.
bool InitRawDeflate(z_stream& stream, int level);

// How a whole entry is written: method 0 stores the input itself, method 8 stores `deflated`.
struct WholeEntryBody {
  uint16_t method = 0;
  std::vector<uint8_t> deflated;
};

// Deflates the data when the options ask for it and it makes the entry smaller.
WholeEntryBody CompressWholeEntry(std::span<const uint8_t> data, const WriteOptions& options);

}  // namespace ovelund_3mf::detail
