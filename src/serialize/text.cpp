// Number formatting, XML escaping and transform text for every writer of package text.
#include "serialize/text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

#include "ovelund_3mf/errors.hpp"
#include "serialize/float_text.hpp"

namespace ovelund_3mf::detail {
namespace {

// Nine significant digits are enough for any finite 32-bit float to read back as the same value.
constexpr int kTransformPrecision = 9;

// XML 1.0 allows only tab, line feed and carriage return below 0x20.
constexpr bool IsForbiddenControl(unsigned char byte) {
  return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

// An empty view means the character needs no entity. EscapeXml relies on that to tell plain
// characters from replaced ones.
std::string_view EntityFor(char c) {
  switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return {};
  }
}

}  // namespace

void AppendUint32(std::string& out, uint32_t value) {
  char buf[kMaxUint32Chars];
  // The largest value, 4294967295, has exactly ten digits and to_chars writes no terminator, so
  // the conversion cannot run out of room and its error code is not looked at.
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

// FormatFloatFast writes straight into the caller's buffer, which is only promised to hold
// kMaxFloatChars bytes.
static_assert(kFastFloatBufferBytes <= kMaxFloatChars);

size_t FormatFloat(char* buf, float value, int precision) {
  // Written as a test of the magnitude so that NaN fails it too.
  if (!(std::fabs(value) <= std::numeric_limits<float>::max())) {
    throw InputError("Non-finite float in 3MF serialization");
  }
  // A length of 0 means the fast path gave no text for this value and precision; std::to_chars
  // then formats it.
  if (const size_t length = FormatFloatFast(buf, value, precision); length != 0) return length;
  const auto result =
      std::to_chars(buf, buf + kMaxFloatChars, value, std::chars_format::general, precision);
  // Reached when a large precision asks for more than kMaxFloatChars characters; nothing is cut
  // short silently.
  if (result.ec != std::errc()) throw IOError("Failed to format float value");
  return static_cast<size_t>(result.ptr - buf);
}

void AppendFloat(std::string& out, float value, int precision) {
  char buf[kMaxFloatChars];
  const size_t length = FormatFloat(buf, value, precision);
  out.append(buf, length);
}

std::string EscapeXml(const std::string& in) {
  std::string out;
  out.reserve(in.size() + in.size() / 4);
  for (const char c : in) {
    // Tested as an unsigned byte, so the bytes of multi-byte UTF-8 characters, 0x80 and above, do
    // not count as control characters.
    if (IsForbiddenControl(static_cast<unsigned char>(c))) {
      throw InputError("Text contains a control character that XML cannot represent");
    }
    const std::string_view entity = EntityFor(c);
    if (entity.empty()) {
      out.push_back(c);
    } else {
      out.append(entity);
    }
  }
  return out;
}

std::string SerializeTransform(const Transform& t) {
  std::string out;
  // Twelve characters for each of twelve entries. This is only a hint: an entry such as
  // -1.17549435e-38 is longer, and the string then grows.
  out.reserve(144);
  for (size_t i = 0; i < t.m.size(); ++i) {
    if (i != 0) out.push_back(' ');
    // A NaN or infinite entry makes this throw InputError, so no partial transform text is
    // returned.
    AppendFloat(out, t.m[i], kTransformPrecision);
  }
  return out;
}

void AppendRgbaHex(std::string& out, const Color& color) {
  constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  out.push_back('#');
  for (const uint8_t channel : {color.r, color.g, color.b, color.a}) {
    // High nibble first: the channels 255, 128, 0, 255 give "#FF8000FF".
    out.push_back(kHexDigits[channel >> 4]);
    out.push_back(kHexDigits[channel & 0xF]);
  }
}

}  // namespace ovelund_3mf::detail
