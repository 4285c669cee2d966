// Reading a whole input file into memory in one piece.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "imported_mesh.hpp"

namespace ovelund_3mf::cli {

class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(std::unique_ptr<char[]> data, size_t size) : data_(std::move(data)), size_(size) {}

  std::string_view text() const { return {data_.get(), size_}; }
  std::span<const unsigned char> bytes() const {
    return {reinterpret_cast<const unsigned char*>(data_.get()), size_};
  }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
};

// Reads `path` whole; throws ReadError naming the file and the system's reason.
// Only regular files are read: a directory, FIFO or device is refused at once,
// without waiting for anything to arrive.
FileBytes ReadFileBytes(const std::filesystem::path& path, const ReadProgress& progress = {});

}  // namespace ovelund_3mf::cli
