// The temporary file behind WriteToFile: naming, syncing, renaming, cleaning up.
#include "package/temp_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf::detail {

namespace {

namespace fs = std::filesystem;

std::string ErrnoMessage(int error) { return std::error_code(error, std::system_category()).message(); }

// open() that retries when a signal interrupts it; -1 with errno on failure.
int OpenRetrying(const fs::path& path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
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

void CreateParentDirectories(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    throw IOError("Failed to create output directory " + dir.native() + ": " + ec.message());
  }
}

fs::path ChooseTempPath(const fs::path& target) {
  const fs::path dir = target.parent_path();
  const std::string prefix = target.filename().native() + ".tmp-";
  for (int attempt = 0; attempt < kTempPathAttempts; ++attempt) {
    const fs::path candidate = dir / (prefix + MakeTempToken());
    std::error_code ec;
    if (!fs::exists(candidate, ec) && !ec) return candidate;
  }
  throw IOError("Failed to allocate temporary output path for " + target.native());
}

void SyncTempFile(const fs::path& temp, uint64_t expected_size, const fs::path& target) {
  const int fd = OpenRetrying(temp, O_RDONLY);
  if (fd < 0) {
    throw IOError("Failed to sync temp file for " + target.native() + ": " + ErrnoMessage(errno));
  }
  bool size_ok = true;
  const int error = CloseKeepingError(fd, CheckSizeAndSync(fd, expected_size, size_ok));
  // A short file means the stream lost buffered bytes when it was closed.
  if (!size_ok) throw IOError("Failed to write to 3MF file");
  if (error != 0) {
    throw IOError("Failed to sync temp file for " + target.native() + ": " + ErrnoMessage(error));
  }
}

void MoveIntoPlace(const fs::path& temp, const fs::path& target) {
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    throw IOError("Failed to move temp file into place for " + target.native() + ": " +
                  ec.message());
  }
}

void SyncTargetDirectory(const fs::path& target) {
  const fs::path dir = DirectoryOf(target);
  const int fd = OpenRetrying(dir, O_RDONLY | O_DIRECTORY);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) error = CloseKeepingError(fd, ::fsync(fd) == 0 ? 0 : errno);
  // File systems that cannot sync a directory say EINVAL; there is nothing more to do.
  if (error != 0 && error != EINVAL) {
    throw IOError("Failed to sync output directory " + dir.native() + ": " + ErrnoMessage(error));
  }
}

TempFileGuard::~TempFileGuard() {
  if (released_) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
}

}  // namespace ovelund_3mf::detail
