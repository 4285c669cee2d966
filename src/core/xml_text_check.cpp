// UTF-8 decoding against the XML 1.0 character and name rules.
#include "core/xml_text_check.hpp"

#include <cstdint>
#include <cstdio>

namespace ovelund_3mf::detail {
namespace {

struct Decoded {
  char32_t code_point = 0;
  size_t length = 0;  // 0: the bytes at this position are not UTF-8
};

// Continuation bytes have the bit form 10xxxxxx, 0x80 to 0xBF.
constexpr bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one UTF-8 sequence at `pos`, refusing truncated and overlong forms and
// values past U+10FFFF. Encoded surrogates decode; the callers refuse them.
Decoded DecodeAt(std::string_view text, size_t pos) {
  // Plain char may be signed, and a byte such as 0xC3 would then be negative and pass the ASCII
  // test below.
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1};
  size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  // The lead byte's high bits give the sequence length and its low bits start the value;
  // `smallest` is the lowest code point that needs that length.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return {};
  }
  // Callers keep pos below text.size(), so the subtraction cannot wrap and the loop below stays
  // inside the text.
  if (text.size() - pos < length) return {};
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if (!IsContinuation(byte)) return {};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (byte & 0x3F);
  }
  // C0 80 decodes to 0, below 0x80, and is refused as overlong; F4 90 80 80 gives 0x110000, past
  // the last code point.
  if (value < smallest || value > 0x10FFFF) return {};
  return {value, length};
}

std::string ByteHex(unsigned char byte) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(byte));
  return buf;
}

std::string CodePointHex(char32_t code_point) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(code_point));
  return buf;
}

// Has no upper limit of its own, because DecodeAt has already refused values above U+10FFFF.
bool IsXmlChar(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c != 0xFFFE && c != 0xFFFF;
}

// The colon is left out on purpose: XML names allow it, but a namespace prefix must not contain
// one.
bool IsNameStartChar(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

std::optional<std::string> XmlTextProblem(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // Plain printable ASCII is by far the most common case.
    if (byte >= 0x20 && byte < 0x80) {
      ++pos;
      continue;
    }
    const Decoded decoded = DecodeAt(text, pos);
    const std::string where = " at byte " + std::to_string(pos);
    if (decoded.length == 0) return "is not valid UTF-8" + where + " (" + ByteHex(byte) + ")";
    if (!IsXmlChar(decoded.code_point)) {
      // A code point below 0x20 is a single byte, so `byte` is the whole character; for longer
      // sequences it is only the lead byte, so the code point is printed instead.
      const std::string what = decoded.code_point < 0x20 ? "control character " + ByteHex(byte)
                                                          : CodePointHex(decoded.code_point);
      return "holds " + what + where + ", which XML cannot carry";
    }
    // The length is at least 1 here, since 0 has already returned, so the loop always advances.
    pos += decoded.length;
  }
  return std::nullopt;
}

bool IsNcName(std::string_view text) {
  // Without this test the loop would not run and an empty prefix would be accepted.
  if (text.empty()) return false;
  for (size_t pos = 0; pos < text.size();) {
    const Decoded decoded = DecodeAt(text, pos);
    if (decoded.length == 0) return false;
    // The first character has the stricter rule: "a1" passes, while "1a" and "-a" fail.
    const bool allowed = pos == 0 ? IsNameStartChar(decoded.code_point)
                                  : IsNameChar(decoded.code_point);
    if (!allowed) return false;
    pos += decoded.length;
  }
  return true;
}

}  // namespace ovelund_3mf::detail
