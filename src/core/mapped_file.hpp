// A read-only mapping of a whole regular file: its bytes without reading them into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace ovelund_3mf::detail {

// The pages are read as they are touched, and the system may drop them
// again, so what a reader holds does not grow with the file.
class MappedFile {
 public:
  // IOError naming `path` and the reason when it cannot be opened or mapped,
  // or is not a regular file (a directory, FIFO or device is refused at once).
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace ovelund_3mf::detail
