// The temporary file behind WriteToFile and its durable replacement of the target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace ovelund_3mf::detail {

// How many fresh names WriteToFile tries before it gives up.
inline constexpr int kTempPathAttempts = 16;

// 16 lowercase hexadecimal digits from a freshly constructed random device.
std::string MakeTempToken();

// Creates `dir` and its missing ancestors (nothing when empty); IOError on failure.
void CreateParentDirectories(const std::filesystem::path& dir);

// A name "<target file name>.tmp-<token>" in the target's directory at which
// nothing exists yet; IOError when no free name turns up.
std::filesystem::path ChooseTempPath(const std::filesystem::path& target);

// Checks that the file at `temp` holds `expected_size` bytes (so nothing was
// lost when its stream was closed) and forces its data to disk; IOError otherwise.
void SyncTempFile(const std::filesystem::path& temp, uint64_t expected_size,
                  const std::filesystem::path& target);

// Renames `temp` onto `target`, replacing it; IOError on failure.
void MoveIntoPlace(const std::filesystem::path& temp, const std::filesystem::path& target);

// Forces the directory entry of `target` (its rename) to disk; IOError on failure.
void SyncTargetDirectory(const std::filesystem::path& target);

// Removes the temporary file when the scope ends, unless Release() was called.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFileGuard();
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

  void Release() { released_ = true; }

 private:
  std::filesystem::path path_;
  bool released_ = false;
};

}  // namespace ovelund_3mf::detail
