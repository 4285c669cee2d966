// The watermark keystream: keyed pseudo-random bits, one per triangle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovelund_3mf::detail::watermark_impl {

// Mixed into every keystream block; writer and detector must agree on it.
inline constexpr std::array<uint8_t, 17> kWatermarkLabel = {
    'o', 'v', 'e', 'l', 'u', 'n', 'd', '-', '3', 'm', 'f', '-', 'w', 'm', '-', 'v', '1'};

// `length` elements, each 0 or 1: the bits (most significant first) of
// HMAC-SHA-256(key, label + 32-bit little-endian counter) for counter 0, 1, ...
// An empty key gives all zeros. A shorter stream is a prefix of a longer one.
std::vector<uint8_t> GenerateKeystream(const std::vector<uint8_t>& key, size_t length);

// Elements `first` to `first + length - 1` of the same stream, for readers
// that walk a long stream in windows.
std::vector<uint8_t> GenerateKeystreamAt(const std::vector<uint8_t>& key, size_t first,
                                         size_t length);

}  // namespace ovelund_3mf::detail::watermark_impl
