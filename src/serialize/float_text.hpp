// Fast exact general-format text of a float, for the precisions and magnitudes of model data.
#pragma once

#include <cstddef>

namespace ovelund_3mf::detail {

// Room FormatFloatFast needs at `buf`: it copies in pieces of constant size,
// so it may overwrite bytes past the text it returns, up to this many from buf.
inline constexpr size_t kFastFloatBufferBytes = 40;

// Writes the text that std::to_chars(float, chars_format::general, precision)
// gives for a finite `value` at `buf` and returns its length. The decimal
// digits are rounded half to even from the float's exact value with 128-bit
// integer arithmetic. Returns 0, leaving only scratch bytes in `buf`, when this
// path does not cover the case (precision above 17, or a scale that does not
// fit the arithmetic); the caller then formats the value the slow way.
size_t FormatFloatFast(char* buf, float value, int precision);

}  // namespace ovelund_3mf::detail
