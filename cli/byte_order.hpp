// Loading little- and big-endian numbers from unaligned bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace ovelund_3mf::cli {

// Reverses the bytes of an unsigned integer.
template <typename U>
U ReverseBytes(U value) {
  static_assert(std::is_unsigned_v<U>);
  U out = 0;
  for (size_t i = 0; i < sizeof(U); ++i) {
    out = static_cast<U>((out << 8) | (value & 0xFF));
    value = static_cast<U>(value >> 8);
  }
  return out;
}

// An unsigned integer as wide as T.
template <typename T>
using SameWidthUnsigned =
    std::conditional_t<sizeof(T) == 1, uint8_t,
                       std::conditional_t<sizeof(T) == 2, uint16_t,
                                          std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;

// Reads a T stored at `p` in the given byte order.
template <typename T>
T LoadOrdered(const void* p, std::endian order) {
  using U = SameWidthUnsigned<T>;
  U raw;
  std::memcpy(&raw, p, sizeof raw);
  if (order != std::endian::native) raw = ReverseBytes(raw);
  return std::bit_cast<T>(raw);
}

template <typename T>
T LoadLittle(const void* p) {
  return LoadOrdered<T>(p, std::endian::little);
}

}  // namespace ovelund_3mf::cli
