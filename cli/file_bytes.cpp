// Whole-file reads with POSIX calls: one allocation, large reads, progress between them.
#include "file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "read_error.hpp"

namespace ovelund_3mf::cli {
namespace {

constexpr size_t kReadBlock = size_t{8} << 20;

// Closes the descriptor when the read ends, however it ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void FailWithErrno(const std::string& file, const char* action) {
  FailInFile(file, std::string(action) + ": " + std::strerror(errno));
}

}  // namespace

FileBytes ReadFileBytes(const std::filesystem::path& path, const ReadProgress& progress) {
  const std::string name = path.string();
  // O_NONBLOCK: opening a FIFO (or a device) must not wait for a writer before
  // fstat can refuse it. It has no effect on the reads of a regular file.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) FailWithErrno(name, "cannot open");

  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) FailWithErrno(name, "cannot read");
  if (S_ISDIR(info.st_mode)) FailInFile(name, "is a directory");
  if (!S_ISREG(info.st_mode)) FailInFile(name, "is not a regular file");

  const auto size = static_cast<size_t>(info.st_size);
  auto data = std::make_unique_for_overwrite<char[]>(std::max<size_t>(size, 1));
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd.get(), data.get() + done, std::min(kReadBlock, size - done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) FailWithErrno(name, "cannot read");
    if (got == 0) FailInFile(name, "file shrank while it was being read");
    done += static_cast<size_t>(got);
    if (progress) progress(done, size);
  }
  return FileBytes(std::move(data), size);
}

}  // namespace ovelund_3mf::cli
