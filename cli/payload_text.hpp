// Showing a watermark payload: as text when it is printable UTF-8, else as hex.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ovelund_3mf::cli {

// True for well-formed UTF-8 (no overlong forms, surrogates or code points
// past U+10FFFF) without control characters (C0, DEL, C1), format characters
// (bidirectional controls and marks, zero-width and other invisible
// characters), line or paragraph separators, or U+FFFE and U+FFFF: text that
// shows on a terminal as exactly what it is. Empty is true.
bool IsPrintableUtf8(std::span<const uint8_t> bytes);

// Lower-case hex digits, two per byte, no separators.
std::string HexOf(std::span<const uint8_t> bytes);

}  // namespace ovelund_3mf::cli
