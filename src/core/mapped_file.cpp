// A read-only mapping of a whole regular file.
#include "core/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/file_kind.hpp"
#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf::detail {
namespace {

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& what) {
  throw IOError("Cannot read file " + path.native() + ": " + what);
}

}  // namespace

// A throwing constructor does not run the destructor, so each failure path after the open closes
// `fd` itself.
MappedFile::MappedFile(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer before it is refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail(path, std::strerror(errno));
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  // Saved at once, because close may overwrite errno.
  const int stat_error = errno;
  // Checks the opened descriptor rather than the path, so the file examined is the one that gets
  // mapped.
  if (!known || !S_ISREG(info.st_mode)) {
    ::close(fd);
    if (!known) Fail(path, std::strerror(stat_error));
    Fail(path, NotRegularFileReason(info.st_mode));
  }
  size_ = static_cast<size_t>(info.st_size);
  // mmap rejects a zero length; an empty file keeps `data_` null and bytes() is an empty span.
  if (size_ > 0) {
    data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    const int map_error = errno;
    if (data_ == MAP_FAILED) {
      data_ = nullptr;
      ::close(fd);
      Fail(path, std::string("cannot map it: ") + std::strerror(map_error));
    }
    ::madvise(data_, size_, MADV_SEQUENTIAL);
  }
  ::close(fd);
}

// Spans obtained from bytes() end with the mapping.
MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

}  // namespace ovelund_3mf::detail
