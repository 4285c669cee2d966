// Number and XML text primitives shared by every writer of package text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::detail {

// Longest text of one formatted float, and of one uint32.
inline constexpr size_t kMaxFloatChars = 64;
inline constexpr size_t kMaxUint32Chars = 10;

// Appends the decimal text of `value`.
void AppendUint32(std::string& out, uint32_t value);

// Appends `value` in the general format with `precision` significant digits.
// Throws InputError for non-finite values, IOError past 64 characters.
void AppendFloat(std::string& out, float value, int precision);

// Formats `value` like AppendFloat into `buf`, which has room for kMaxFloatChars
// bytes; returns the length. Bytes of `buf` past the length may be overwritten.
size_t FormatFloat(char* buf, float value, int precision);

// Replaces " & ' < > by their entities; every other byte passes unchanged.
// Throws InputError for control bytes that XML cannot carry (all below 0x20
// except tab, line feed and carriage return).
std::string EscapeXml(const std::string& in);

// "#RRGGBBAA": a colour with its alpha, in upper-case hexadecimal.
void AppendRgbaHex(std::string& out, const Color& color);

// The twelve entries, nine significant digits each, separated by single spaces.
std::string SerializeTransform(const Transform& t);

}  // namespace ovelund_3mf::detail
