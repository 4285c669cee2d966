// Showing a watermark payload: as text when it is printable UTF-8, else as hex or base64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ovelund_3mf::cli {

struct Utf8Character {
  uint32_t code_point = 0;
  size_t length = 0;  // bytes of its encoding, 1 to 4
};

// The character whose encoding starts at bytes[at]; nullopt where the bytes
// there are not well-formed UTF-8 (a stray continuation byte, a cut sequence,
// an overlong form, a surrogate or a code point past U+10FFFF).
std::optional<Utf8Character> DecodeUtf8At(std::span<const uint8_t> bytes, size_t at);

// True for the characters that are not shown as themselves or change how the
// text around them is shown: control characters (C0, DEL, C1), format
// characters (bidirectional controls and marks, zero-width and other invisible
// characters), line and paragraph separators, U+FFFE and U+FFFF.
bool IsHiddenCharacter(uint32_t code_point);

// True for well-formed UTF-8 (no overlong forms, surrogates or code points
// past U+10FFFF) without control characters (C0, DEL, C1), format characters
// (bidirectional controls and marks, zero-width and other invisible
// characters), line or paragraph separators, or U+FFFE and U+FFFF: text that
// shows on a terminal as exactly what it is. Empty is true.
bool IsPrintableUtf8(std::span<const uint8_t> bytes);

// `text` as it can be shown on a terminal: printable UTF-8 characters as
// themselves, every other byte (malformed UTF-8, the bytes of a hidden
// character) as \xNN.
std::string PrintableText(std::string_view text);

// Lower-case hex digits, two per byte, no separators.
std::string HexOf(std::span<const uint8_t> bytes);

// Base64 in the standard alphabet (A-Z a-z 0-9 + /), padded with '='.
std::string Base64Of(std::span<const uint8_t> bytes);

}  // namespace ovelund_3mf::cli
