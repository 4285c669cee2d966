// The error a mesh reader raises for unreadable or malformed input, with its location.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ovelund_3mf::cli {

// The message names the file and, where it helps, the line or byte offset:
// "part.obj:12: 'f' needs at least three vertices".
class ReadError : public std::runtime_error {
 public:
  explicit ReadError(const std::string& message) : std::runtime_error(message) {}
};

// "FILE: what".
[[noreturn]] void FailInFile(std::string_view file, std::string_view what);
// "FILE:LINE: what", for text formats.
[[noreturn]] void FailAtLine(std::string_view file, uint64_t line, std::string_view what);
// "FILE: byte OFFSET: what", for binary formats.
[[noreturn]] void FailAtByte(std::string_view file, uint64_t offset, std::string_view what);

}  // namespace ovelund_3mf::cli
