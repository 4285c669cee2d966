// The temporary file behind the file writers and its durable replacement of the target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ovelund_3mf::detail {

// How many fresh names WriteToFile tries before it gives up.
inline constexpr int kTempPathAttempts = 16;

// 16 lowercase hexadecimal digits from a freshly constructed random device.
std::string MakeTempToken();

// The directories a write created, removed again (when still empty) when the
// write fails, unless Keep() was called.
class CreatedDirectories {
 public:
  CreatedDirectories() = default;
  ~CreatedDirectories();
  CreatedDirectories(CreatedDirectories&&) = default;
  CreatedDirectories& operator=(CreatedDirectories&&) = delete;
  CreatedDirectories(const CreatedDirectories&) = delete;
  CreatedDirectories& operator=(const CreatedDirectories&) = delete;

  // Adds a directory below those added before.
  void Add(std::filesystem::path dir) { created_.push_back(std::move(dir)); }
  void Keep() { created_.clear(); }

 private:
  std::vector<std::filesystem::path> created_;  // deepest first
};

// Creates `dir` and its missing ancestors (nothing when empty); IOError on
// failure, after removing what it created. Returns the directories created.
CreatedDirectories CreateParentDirectories(const std::filesystem::path& dir);

// IOError "Cannot open file for writing: NAME: is not a regular file" (or
// "is a directory") when `target` exists and is not a regular file, so that
// a FIFO, a device or a socket is never replaced by a regular file.
void RefuseSpecialTarget(const std::filesystem::path& target,
                         const std::filesystem::path& name_in_errors);

// The file that writing to `path` replaces: `path` itself, or, when it is a
// symbolic link (or a chain of them, relative or absolute), the path the last
// link names, so that the links stay links. IOError on a loop of links.
std::filesystem::path ResolveSymlinks(const std::filesystem::path& path);

// The name "<target file name>.tmp-<token>"; when that would pass the longest
// file name the system allows, the target's name is cut short (at a UTF-8
// character boundary) so that the whole name fits.
std::string TempFileName(const std::string& target_name, const std::string& token);

// Creates an empty temporary file beside `target`, named by TempFileName and
// created exclusively, so no other file is ever reused. When `target` is an
// existing regular file the temporary file gets its permission bits
// (rwx for user, group and others) before any data is written; otherwise it
// gets the default mode of a new file. IOError naming `name_in_errors` (the
// file the caller asked for) when no free name turns up or the file cannot
// be created.
std::filesystem::path CreateTempFile(const std::filesystem::path& target,
                                     const std::filesystem::path& name_in_errors);

// Checks that the file at `temp` holds `expected_size` bytes (so nothing was
// lost before it reached the file) and forces its data to disk; IOError
// naming `name_in_errors` otherwise.
void SyncTempFile(const std::filesystem::path& temp, uint64_t expected_size,
                  const std::filesystem::path& name_in_errors);

// Renames `temp` onto `target`, replacing it; IOError naming `name_in_errors` on failure.
void MoveIntoPlace(const std::filesystem::path& temp, const std::filesystem::path& target,
                   const std::filesystem::path& name_in_errors);

// Forces the directory entry of `target` (its rename) to disk; IOError
// naming `name_in_errors` on failure.
void SyncTargetDirectory(const std::filesystem::path& target,
                         const std::filesystem::path& name_in_errors);

// Writes the file at `path` through a temporary file beside it: `write`
// fills the temporary file and returns how many bytes it wrote. The target
// (the file a chain of symbolic links names) is replaced once they are on
// disk; when anything fails the temporary file and the directories created
// for it go and the target stays. A target that exists and is not a regular
// file is refused before anything is created. Errors name `path`.
void ReplaceFile(const std::filesystem::path& path,
                 const std::function<uint64_t(const std::filesystem::path& temp)>& write);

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
