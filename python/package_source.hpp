// What detection and reading take a package from: bytes, any bytes-like object, a path or a binary file object.
#pragma once

#include <Python.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "common.hpp"

namespace ovelund_3mf_python {

// Taken with the interpreter lock; its bytes (or file) are then read without
// it. A str or os.PathLike is a path, read by the library; an object with a
// read() method is read to its end (it must give bytes); anything with the
// buffer protocol is viewed in place and held while the view lives. Else
// TypeError naming what was given.
class PackageSource {
 public:
  explicit PackageSource(nb::handle source);
  ~PackageSource();
  PackageSource(const PackageSource&) = delete;
  PackageSource& operator=(const PackageSource&) = delete;

  // Exactly one of the two is set.
  const std::optional<std::filesystem::path>& path() const { return path_; }
  std::span<const uint8_t> bytes() const { return bytes_; }

 private:
  void View(nb::handle object);

  std::optional<std::filesystem::path> path_;
  nb::object read_;  // what read() gave, kept alive for the view
  Py_buffer buffer_{};
  bool viewing_ = false;
  std::span<const uint8_t> bytes_;
};

}  // namespace ovelund_3mf_python
