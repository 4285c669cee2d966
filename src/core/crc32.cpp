// CRC-32 by ISA-L: zlib's checksum, several times faster, with 64-bit lengths.
#include "core/crc32.hpp"

#include <zlib.h>

#include <isa-l/crc.h>

#include "core/vector_state.hpp"

namespace ovelund_3mf::detail {

uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t size) {
  const uint32_t updated = crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
  ClearUpperVectorState();
  return updated;
}

uint32_t CombineCrc32(uint32_t first, uint32_t second, uint64_t second_length) {
  // zlib's: ISA-L has no combination.
  return static_cast<uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(second_length)));
}

}  // namespace ovelund_3mf::detail
