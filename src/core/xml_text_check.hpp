// Checks that user text can appear in the package's XML and that a prefix is a namespace prefix.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovelund_3mf::detail {

// Why `text` cannot be carried by XML 1.0 (invalid UTF-8, a control character
// other than tab, line feed and carriage return, a surrogate, U+FFFE or U+FFFF),
// naming the first offending byte; nothing when every character is allowed.
std::optional<std::string> XmlTextProblem(std::string_view text);

// True when `text` is an XML name without a colon, the form a namespace prefix takes.
bool IsNcName(std::string_view text);

}  // namespace ovelund_3mf::detail
