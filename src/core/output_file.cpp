// Buffered writing of a file with write(2): short writes continued, signals retried, errors named.
#include "core/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf::detail {
namespace {

// Large enough that the system sees few calls; larger writes bypass it.
constexpr size_t kBufferBytes = size_t{1} << 18;

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& path, const std::filesystem::path& name_in_errors)
    : name_in_errors_(name_in_errors) {
  do {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    throw IOError("Cannot open file for writing: " + name_in_errors_.native() + ": " +
                  std::strerror(errno));
  }
  buffer_.resize(kBufferBytes);
}

OutputFile::~OutputFile() {
  try {
    Flush();
  } catch (const IOError&) {
    // Nothing to report to: the caller is unwinding or never finished the file.
  }
  ::close(fd_);
}

void OutputFile::Write(const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  if (buffered_ + size > buffer_.size()) Flush();
  if (size >= buffer_.size()) {
    WriteThrough(bytes, size);
    return;
  }
  std::memcpy(buffer_.data() + buffered_, bytes, size);
  buffered_ += size;
}

void OutputFile::Flush() {
  const size_t size = buffered_;
  buffered_ = 0;
  WriteThrough(buffer_.data(), size);
}

void OutputFile::WriteThrough(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) FailWrite(errno);
    // A device that takes nothing and reports no error would loop forever.
    if (written == 0) FailWrite(ENOSPC);
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void OutputFile::FailWrite(int error) const {
  throw IOError("Failed to write to 3MF file " + name_in_errors_.native() + ": " + std::strerror(error));
}

}  // namespace ovelund_3mf::detail
