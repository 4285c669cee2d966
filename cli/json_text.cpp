// JSON strings of arbitrary bytes: UTF-8 kept, hidden characters escaped, other bytes as \udcXX.
#include "json_text.hpp"

#include <cstdint>
#include <optional>
#include <span>

#include "payload_text.hpp"

namespace ovelund_3mf::cli {
namespace {

void AppendUnicodeEscape(std::string& out, uint32_t unit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(unit >> shift) & 0xF]);
}

// The short escapes JSON has; nullptr for characters that only have \uXXXX.
const char* ShortEscape(uint32_t code_point) {
  switch (code_point) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return nullptr;
  }
}

void AppendEscapedCharacter(std::string& out, uint32_t code_point) {
  if (const char* escape = ShortEscape(code_point)) {
    out += escape;
  } else if (code_point < 0x10000) {
    AppendUnicodeEscape(out, code_point);
  } else {
    const uint32_t above = code_point - 0x10000;
    AppendUnicodeEscape(out, 0xD800 + (above >> 10));
    AppendUnicodeEscape(out, 0xDC00 + (above & 0x3FF));
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view bytes) {
  const std::span<const uint8_t> units(reinterpret_cast<const uint8_t*>(bytes.data()),
                                       bytes.size());
  out.push_back('"');
  size_t i = 0;
  while (i < units.size()) {
    const std::optional<Utf8Character> character = DecodeUtf8At(units, i);
    if (!character) {
      AppendUnicodeEscape(out, 0xDC00 + units[i]);
      ++i;
      continue;
    }
    const uint32_t code_point = character->code_point;
    if (code_point == '"' || code_point == '\\' || IsHiddenCharacter(code_point)) {
      AppendEscapedCharacter(out, code_point);
    } else {
      out.append(bytes.substr(i, character->length));
    }
    i += character->length;
  }
  out.push_back('"');
}

// Writes no comma, so separating the members of an object is up to the caller.
void AppendJsonName(std::string& out, std::string_view name) {
  AppendJsonString(out, name);
  out.push_back(':');
}

}  // namespace ovelund_3mf::cli
