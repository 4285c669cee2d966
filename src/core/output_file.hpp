// A file written front to back through a buffer, its failures named with the system's reason.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace ovelund_3mf::detail {

// Opens `path` for writing (created or truncated) and writes it through a
// buffer with write(2), so that a failure carries its errno. Errors are
// IOErrors that name `name_in_errors` (the file the caller asked for, which
// for a temporary file is its target) and the system's reason:
// "Cannot open file for writing: NAME: reason" and
// "Failed to write to 3MF file NAME: reason".
class OutputFile {
 public:
  OutputFile(const std::filesystem::path& path, const std::filesystem::path& name_in_errors);
  // Writes what the buffer still holds (a failure then goes unreported) and closes.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const void* data, size_t size);
  // Hands the buffered bytes to the system.
  void Flush();

 private:
  void WriteThrough(const char* data, size_t size);
  [[noreturn]] void FailWrite(int error) const;

  std::filesystem::path name_in_errors_;
  int fd_ = -1;
  std::vector<char> buffer_;
  size_t buffered_ = 0;
};

}  // namespace ovelund_3mf::detail
