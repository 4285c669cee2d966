// Removal of a half-written output file on failure and on interruption.
#pragma once

#include <filesystem>

namespace ovelund_3mf::cli {

// Owns a temporary file for its lifetime: the destructor removes it unless
// Release() was called. While the guard lives, SIGINT, SIGTERM and SIGHUP
// remove the file too before the signal takes its usual course. One guard at
// a time.
class TempFileGuard {
 public:
  explicit TempFileGuard(const std::filesystem::path& path);
  ~TempFileGuard();
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

  // The file was moved into place: keep it.
  void Release();

 private:
  std::filesystem::path path_;
  bool released_ = false;
};

}  // namespace ovelund_3mf::cli
