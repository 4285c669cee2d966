// Little-endian integers in byte buffers, the order of every ZIP record and watermark frame field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ovelund_3mf::detail {

// True when [at, at + length) lies within `size` bytes, without wrap-around.
constexpr bool FitsWithin(uint64_t size, uint64_t at, uint64_t length) {
  return at <= size && length <= size - at;
}

// The `bytes`-byte little-endian value at `at`; the caller has checked the bounds.
inline uint64_t LoadLittleEndian(std::span<const uint8_t> data, uint64_t at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | data[at + static_cast<uint64_t>(i)];
  return value;
}
inline uint16_t Load16(std::span<const uint8_t> data, uint64_t at) {
  return static_cast<uint16_t>(LoadLittleEndian(data, at, 2));
}
inline uint32_t Load32(std::span<const uint8_t> data, uint64_t at) {
  return static_cast<uint32_t>(LoadLittleEndian(data, at, 4));
}
inline uint64_t Load64(std::span<const uint8_t> data, uint64_t at) { return LoadLittleEndian(data, at, 8); }

// Writes the low `bytes` bytes of `value` at `out`, least significant first.
inline void StoreLittleEndian(uint8_t* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Appends the low `bytes` bytes of `value`, least significant first.
inline void AppendLittleEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void Append16(std::vector<uint8_t>& out, uint16_t value) { AppendLittleEndian(out, value, 2); }
inline void Append32(std::vector<uint8_t>& out, uint32_t value) { AppendLittleEndian(out, value, 4); }
inline void Append64(std::vector<uint8_t>& out, uint64_t value) { AppendLittleEndian(out, value, 8); }

}  // namespace ovelund_3mf::detail
