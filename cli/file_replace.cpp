// Whole-file replacement through mkstemp, write, fsync and rename.
#include "file_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ovelund_3mf::cli {
namespace {

namespace fs = std::filesystem;

constexpr size_t kWriteBlock = size_t{1} << 20;

[[noreturn]] void Fail(const fs::path& path, int error) {
  throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(error));
}

// The file to replace: the end of a symbolic link when it leads to a file.
fs::path RealTarget(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  const fs::path real = fs::canonical(path, ec);
  return ec ? path : real;
}

// A FIFO, device, socket or directory is never replaced by a regular file.
void RefuseSpecialTarget(const fs::path& target, const fs::path& path) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return;
  throw std::runtime_error("cannot write " + path.string() +
                           (S_ISDIR(info.st_mode) ? ": is a directory" : ": is not a regular file"));
}

// The mode the replacement gets: the old file's permission bits, else the
// default of a new file.
mode_t ModeFor(const fs::path& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 0777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Owns the temporary file: closes it and, unless kept, removes it.
class TemporaryFile {
 public:
  explicit TemporaryFile(const fs::path& target) {
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    name_ = (dir / ".ovelund-3mf-XXXXXX").string();
    fd_ = ::mkstemp(name_.data());
    if (fd_ < 0) Fail(target, errno);
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(name_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // 0 or the errno of close().
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }
  void Keep() { kept_ = true; }

 private:
  std::string name_;
  int fd_ = -1;
  bool kept_ = false;
};

// 0 or the errno of the first failed write.
int WriteAll(int fd, std::string_view bytes, const std::function<void()>& between_blocks) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), std::min(kWriteBlock, bytes.size()));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    bytes.remove_prefix(static_cast<size_t>(written));
    if (between_blocks) between_blocks();
  }
  return 0;
}

void SyncDirectoryOf(const fs::path& target) {
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // A file system that cannot sync a directory has nothing more to do.
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (result != 0 && error != EINVAL) Fail(target, error);
}

}  // namespace

void ReplaceFileContents(const fs::path& path, std::string_view bytes,
                         const std::function<void()>& between_blocks) {
  const fs::path target = RealTarget(path);
  RefuseSpecialTarget(target, path);
  TemporaryFile temporary(target);
  if (::fchmod(temporary.fd(), ModeFor(target)) != 0) Fail(path, errno);
  if (const int error = WriteAll(temporary.fd(), bytes, between_blocks)) Fail(path, error);
  if (::fsync(temporary.fd()) != 0) Fail(path, errno);
  if (const int error = temporary.Close()) Fail(path, error);
  if (::rename(temporary.name().c_str(), target.c_str()) != 0) Fail(path, errno);
  temporary.Keep();
  SyncDirectoryOf(target);
}

}  // namespace ovelund_3mf::cli
