// Formatting of reader errors with their file, line or byte offset.
#include "read_error.hpp"

namespace ovelund_3mf::cli {

void FailInFile(std::string_view file, std::string_view what) {
  throw ReadError(std::string(file) + ": " + std::string(what));
}

void FailAtLine(std::string_view file, uint64_t line, std::string_view what) {
  throw ReadError(std::string(file) + ":" + std::to_string(line) + ": " + std::string(what));
}

void FailAtByte(std::string_view file, uint64_t offset, std::string_view what) {
  throw ReadError(std::string(file) + ": byte " + std::to_string(offset) + ": " +
                  std::string(what));
}

}  // namespace ovelund_3mf::cli
