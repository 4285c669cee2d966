// The temporary file behind the file writers: naming, syncing, renaming, cleaning up.
#include "core/temp_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <random>
#include <system_error>

#include "core/file_kind.hpp"
#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf::detail {

namespace {

namespace fs = std::filesystem;

std::string ErrnoMessage(int error) { return std::error_code(error, std::system_category()).message(); }

// The most links followed from one target, as the system itself allows.
constexpr int kMaxSymlinkHops = 40;

// The permission bits a replacement keeps: read, write and execute for user,
// group and others (set-id bits are never carried over to a new file).
constexpr mode_t kKeptPermissionBits = 0777;

// open() that retries when a signal interrupts it; -1 with errno on failure.
int OpenRetrying(const fs::path& path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Closes `fd` whatever happens and returns `error`, or close()'s own error
// when `error` is 0.
int CloseKeepingError(int fd, int error) {
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// 0, or the errno of the failed size check or fsync of the open file `fd`.
int CheckSizeAndSync(int fd, uint64_t expected_size, bool& size_ok) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  size_ok = static_cast<uint64_t>(info.st_size) == expected_size;
  if (!size_ok) return 0;
  return ::fsync(fd) == 0 ? 0 : errno;
}

// The permission bits of `target` when it is an existing regular file.
std::optional<mode_t> PermissionsOf(const fs::path& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return info.st_mode & kKeptPermissionBits;
}

// 0, or the errno of giving the open file `fd` exactly `permissions`. The mode
// is only changed when it differs, so file systems without modes are left alone.
int SetPermissions(int fd, mode_t permissions) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  if ((info.st_mode & kKeptPermissionBits) == permissions) return 0;
  return ::fchmod(fd, permissions) == 0 ? 0 : errno;
}

// True only when `path` surely does not exist (not when it cannot be looked at).
bool IsMissing(const fs::path& path) {
  std::error_code ec;  // set for a missing file too; other failures give file_type::none
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

fs::path DirectoryOf(const fs::path& target) {
  const fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

std::string MakeTempToken() {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::random_device device("default");
  std::string token;
  token.reserve(16);
  for (int i = 0; i < 8; ++i) {
    const unsigned int low_byte = device() & 0xFFu;
    token.push_back(kHexDigits[low_byte >> 4]);
    token.push_back(kHexDigits[low_byte & 0xFu]);
  }
  return token;
}

CreatedDirectories CreateParentDirectories(const fs::path& dir) {
  CreatedDirectories created;
  if (dir.empty()) return created;
  // The missing ancestors, deepest first: the ones this call creates.
  for (fs::path missing = dir; !missing.empty() && IsMissing(missing); missing = missing.parent_path()) {
    created.Add(missing);
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    throw IOError("Failed to create output directory " + dir.native() + ": " + ec.message());
  }
  return created;
}

void RefuseSpecialTarget(const fs::path& target, const fs::path& name_in_errors) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return;  // a new file, or a failure the open reports
  const std::string reason = NotRegularFileReason(info.st_mode);
  if (!reason.empty()) {
    throw IOError("Cannot open file for writing: " + name_in_errors.native() + ": " + reason);
  }
}

fs::path ResolveSymlinks(const fs::path& path) {
  fs::path current = path;
  for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec))) return current;
    const fs::path link = fs::read_symlink(current, ec);
    if (ec) {
      throw IOError("Failed to resolve symbolic link " + current.native() + ": " + ec.message());
    }
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  throw IOError("Failed to resolve symbolic link " + path.native() + ": " + ErrnoMessage(ELOOP));
}

std::string TempFileName(const std::string& target_name, const std::string& token) {
  const std::string suffix = ".tmp-" + token;
  std::string name = target_name;
  if (name.size() + suffix.size() > NAME_MAX) {
    size_t keep = NAME_MAX - suffix.size();
    // Never keep half of a multi-byte character: step back over its continuation bytes.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
  }
  return name + suffix;
}

fs::path CreateTempFile(const fs::path& target, const fs::path& name_in_errors) {
  const std::optional<mode_t> permissions = PermissionsOf(target);
  const fs::path dir = target.parent_path();
  for (int attempt = 0; attempt < kTempPathAttempts; ++attempt) {
    const fs::path candidate = dir / TempFileName(target.filename().native(), MakeTempToken());
    const int fd = OpenRetrying(candidate, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      throw IOError("Cannot open file for writing: " + name_in_errors.native() + ": " +
                    ErrnoMessage(errno));
    }
    const int error = CloseKeepingError(fd, permissions ? SetPermissions(fd, *permissions) : 0);
    if (error != 0) {
      std::error_code ignored;
      fs::remove(candidate, ignored);
      throw IOError("Failed to set permissions of temp file for " + name_in_errors.native() + ": " +
                    ErrnoMessage(error));
    }
    return candidate;
  }
  throw IOError("Failed to allocate temporary output path for " + name_in_errors.native());
}

void SyncTempFile(const fs::path& temp, uint64_t expected_size, const fs::path& name_in_errors) {
  const int fd = OpenRetrying(temp, O_RDONLY);
  if (fd < 0) {
    throw IOError("Failed to sync temp file for " + name_in_errors.native() + ": " + ErrnoMessage(errno));
  }
  bool size_ok = true;
  const int error = CloseKeepingError(fd, CheckSizeAndSync(fd, expected_size, size_ok));
  // A short file means bytes written were lost before they reached it.
  if (!size_ok) {
    throw IOError("Failed to write to 3MF file " + name_in_errors.native() +
                  ": the file is shorter than the bytes written to it");
  }
  if (error != 0) {
    throw IOError("Failed to sync temp file for " + name_in_errors.native() + ": " + ErrnoMessage(error));
  }
}

void MoveIntoPlace(const fs::path& temp, const fs::path& target, const fs::path& name_in_errors) {
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    throw IOError("Failed to move temp file into place for " + name_in_errors.native() + ": " +
                  ec.message());
  }
}

void SyncTargetDirectory(const fs::path& target, const fs::path& name_in_errors) {
  const fs::path dir = DirectoryOf(target);
  const int fd = OpenRetrying(dir, O_RDONLY | O_DIRECTORY);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) error = CloseKeepingError(fd, ::fsync(fd) == 0 ? 0 : errno);
  // File systems that cannot sync a directory say EINVAL; there is nothing more to do.
  if (error != 0 && error != EINVAL) {
    throw IOError("Failed to sync output directory " + dir.native() + " of " + name_in_errors.native() +
                  ": " + ErrnoMessage(error));
  }
}

void ReplaceFile(const fs::path& path, const std::function<uint64_t(const fs::path& temp)>& write) {
  const fs::path target = ResolveSymlinks(path);
  RefuseSpecialTarget(target, path);
  CreatedDirectories directories = CreateParentDirectories(target.parent_path());
  const fs::path temp = CreateTempFile(target, path);
  TempFileGuard guard(temp);
  const uint64_t size = write(temp);
  SyncTempFile(temp, size, path);
  MoveIntoPlace(temp, target, path);
  guard.Release();
  directories.Keep();
  SyncTargetDirectory(target, path);
}

CreatedDirectories::~CreatedDirectories() {
  // Deepest first; a directory something else has filled in the meantime stays.
  for (const fs::path& dir : created_) ::rmdir(dir.c_str());
}

TempFileGuard::~TempFileGuard() {
  if (released_) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
}

}  // namespace ovelund_3mf::detail
