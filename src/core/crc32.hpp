// CRC-32 (the ZIP and zlib checksum), the one implementation every part of the library uses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovelund_3mf::detail {

// Continues `crc` (0 to start) over `size` bytes at `data`; any length.
uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t size);

// The CRC-32 of two pieces one after the other, from the CRC-32 of each and
// the length of the second.
uint32_t CombineCrc32(uint32_t first, uint32_t second, uint64_t second_length);

}  // namespace ovelund_3mf::detail
