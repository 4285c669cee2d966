// JSON text for the tool's line-per-record output: strings of any bytes, and literals.
#pragma once

#include <string>
#include <string_view>

namespace ovelund_3mf::cli {

// Appends `bytes` as a quoted JSON string. Well-formed UTF-8 is kept as it is,
// except '"', '\' and hidden characters (controls, bidirectional and other
// invisible characters, see IsHiddenCharacter), which are escaped (\n, \t, ...,
// else \uXXXX, as a surrogate pair past U+FFFF). A byte that is not part of
// well-formed UTF-8 is written as the lone surrogate \udcXX, XX its value: the
// escape Python's "surrogateescape" decoding gives, so that
// os.fsencode(json.loads(text)) returns the bytes again.
void AppendJsonString(std::string& out, std::string_view bytes);

// `"name":` for the members of an object.
void AppendJsonName(std::string& out, std::string_view name);

}  // namespace ovelund_3mf::cli
