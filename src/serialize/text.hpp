// Number and XML text primitives shared by every writer of package text.
#pragma once

#include <cstdint>
#include <string>

#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::detail {

// Appends the decimal text of `value`.
void AppendUint32(std::string& out, uint32_t value);

// Appends `value` in the general format with `precision` significant digits.
// Throws InputError for non-finite values, IOError past 64 characters.
void AppendFloat(std::string& out, float value, int precision);

// Formats `value` like AppendFloat into `buf` (64 bytes at least); returns the length.
size_t FormatFloat(char* buf, float value, int precision);

// Replaces " & ' < > by their entities; every other byte passes unchanged.
std::string EscapeXml(const std::string& in);

// The twelve entries, nine significant digits each, separated by single spaces.
std::string SerializeTransform(const Transform& t);

}  // namespace ovelund_3mf::detail
