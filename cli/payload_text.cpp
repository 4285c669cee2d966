// UTF-8 decoding and validation with rejection of control and invisible characters; hex and base64.
#include "payload_text.hpp"

#include <algorithm>
#include <cstddef>

namespace ovelund_3mf::cli {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Length of the sequence that `lead` starts, 0 for a byte that cannot lead.
size_t SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

struct CodeRange {
  uint32_t first;
  uint32_t last;
};

// Characters that are not shown as themselves or change how the text around
// them is shown: controls (C0, DEL, C1), the format characters (bidirectional
// embeddings, overrides, isolates and marks, zero-width characters, invisible
// operators, the byte order mark, tags), line and paragraph separators, and
// the noncharacters U+FFFE and U+FFFF.
constexpr CodeRange kHiddenRanges[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F},   {0x180E, 0x180E},
    {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

}  // namespace

bool IsHiddenCharacter(uint32_t code_point) {
  for (const CodeRange& range : kHiddenRanges) {
    if (code_point >= range.first && code_point <= range.last) return true;
  }
  return false;
}

std::optional<Utf8Character> DecodeUtf8At(std::span<const uint8_t> bytes, size_t at) {
  const size_t length = SequenceLength(bytes[at]);
  if (length == 0 || bytes.size() - at < length) return std::nullopt;
  uint32_t code_point = length == 1 ? bytes[at] : bytes[at] & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((bytes[at + k] & 0xC0) != 0x80) return std::nullopt;
    code_point = (code_point << 6) | (bytes[at + k] & 0x3F);
  }
  const bool overlong =
      (length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000);
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  if (overlong || surrogate || code_point > 0x10FFFF) return std::nullopt;
  return Utf8Character{code_point, length};
}

bool IsPrintableUtf8(std::span<const uint8_t> bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const std::optional<Utf8Character> character = DecodeUtf8At(bytes, i);
    if (!character || IsHiddenCharacter(character->code_point)) return false;
    i += character->length;
  }
  return true;
}

std::string PrintableText(std::string_view text) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const std::optional<Utf8Character> character = DecodeUtf8At(bytes, i);
    const bool shown = character && !IsHiddenCharacter(character->code_point);
    const size_t length = character ? character->length : 1;
    if (shown) {
      out.append(text.substr(i, length));
    } else {
      for (size_t k = i; k < i + length; ++k) {
        out += "\\x";
        out.push_back(kHexDigits[bytes[k] >> 4]);
        out.push_back(kHexDigits[bytes[k] & 0x0F]);
      }
    }
    i += length;
  }
  return out;
}

std::string HexOf(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0F]);
  }
  return out;
}

std::string Base64Of(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t taken = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = uint32_t{bytes[i]} << 16;
    if (taken > 1) group |= uint32_t{bytes[i + 1]} << 8;
    if (taken > 2) group |= bytes[i + 2];
    for (size_t k = 0; k < 4; ++k) {
      out.push_back(k <= taken ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return out;
}

}  // namespace ovelund_3mf::cli
