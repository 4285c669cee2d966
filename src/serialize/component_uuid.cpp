// UUIDs of the assembly's component lines in a production root model.
#include "serialize/component_uuid.hpp"

#include <cstdint>
#include <vector>

#include "core/sha256.hpp"

namespace ovelund_3mf::detail {

// Derives the UUID from the input text alone, so equal text gives an equal result and a change of
// letter case gives another.
std::string DeriveComponentUuid(const std::string& object_uuid) {
  const std::string message = "component:" + object_uuid;
  Sha256Digest digest = Sha256Of(
      std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
  // The low bits of the hash survive beneath the fixed ones: 0xAB becomes 0x8B here, and 0xFF
  // becomes 0xBF in byte 8.
  digest[6] = static_cast<uint8_t>((digest[6] & 0x0F) | 0x80);
  digest[8] = static_cast<uint8_t>((digest[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0F]);
  }
  return text;
}

}  // namespace ovelund_3mf::detail
