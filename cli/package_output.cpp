// Package output: a byte-counting stream over a temporary file, then an atomic rename.
#include "package_output.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <streambuf>
#include <string>
#include <system_error>

#include "ovelund_3mf/errors.hpp"
#include "ovelund_3mf/write.hpp"
#include "temp_file_guard.hpp"

namespace ovelund_3mf::cli {
namespace {

// Streams a document into a randomly named file next to its destination and moves it into place
// once it is complete. The ostream writes to a CountingBuffer, which hands the bytes to the
// filebuf and adds up those accepted; that sum drives the progress calls, spaced at least this
// many bytes apart, and is the size returned. Flush, close and rename must happen in this order,
// and the guard on the temporary file is released last.
constexpr uint64_t kReportEvery = uint64_t{1} << 20;

// Passes every byte on to `target` and counts them.
class CountingBuffer : public std::streambuf {
 public:
  CountingBuffer(std::streambuf& target, const WriteProgress& progress)
      : target_(target), progress_(progress) {}

  uint64_t count() const { return count_; }

 protected:
  // Counts what the target accepted, not what was offered, so a short write does not inflate the
  // total.
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    const std::streamsize written = target_.sputn(data, size);
    Advance(static_cast<uint64_t>(written));
    return written;
  }

  // No put area is ever set up, so single characters arrive here one by one. An eof argument
  // carries no byte and just reports success.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (traits_type::eq_int_type(target_.sputc(traits_type::to_char_type(c)), traits_type::eof())) {
      return traits_type::eof();
    }
    Advance(1);
    return c;
  }

  // Lets a flush of the ostream reach the file's own buffer.
  int sync() override { return target_.pubsync(); }

 private:
  void Advance(uint64_t bytes) {
    count_ += bytes;
    if (progress_ && count_ >= next_report_) {
      progress_(count_);
      // Counted from the current total, not from a fixed grid: one write of 3 MiB reports once,
      // and the next report is due at 4 MiB. The last bytes may go unreported.
      next_report_ = count_ + kReportEvery;
    }
  }

  std::streambuf& target_;
  const WriteProgress& progress_;
  uint64_t count_ = 0;
  uint64_t next_report_ = kReportEvery;
};

std::filesystem::path TemporaryPathFor(const std::filesystem::path& path) {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 16; ++i) token.push_back(kHex[device() & 0x0F]);
  std::filesystem::path temporary = path;
  // Appending to the whole path keeps the file in the destination's directory, so the rename need
  // not cross file systems.
  temporary += ".tmp-" + token;
  return temporary;
}

void CreateParentDirectories(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  // A bare file name has no parent to create.
  if (parent.empty()) return;
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) throw IOError("cannot create directory " + parent.string() + ": " + error.message());
}

}  // namespace

uint64_t WritePackageFile(const std::filesystem::path& path, const Document& doc,
                          const WriteOptions& options, const WriteProgress& progress) {
  if (path.empty()) throw InputError("the output path is empty");
  CreateParentDirectories(path);
  const std::filesystem::path temporary = TemporaryPathFor(path);
  // Declared before `file`, so when an exception unwinds, the file is closed before the guard is
  // destroyed.
  TempFileGuard guard(temporary);

  std::filebuf file;
  if (!file.open(temporary, std::ios::binary | std::ios::out | std::ios::trunc)) {
    throw IOError("cannot write " + path.string() + ": " + std::strerror(errno));
  }
  CountingBuffer counter(file, progress);
  std::ostream out(&counter);
  WriteToStream(out, doc, options);
  out.flush();
  // close() writes out what is still buffered and can fail by itself, so its result is checked
  // before the rename.
  if (!out || file.close() == nullptr) {
    throw IOError("cannot write " + path.string() + ": " + std::strerror(errno));
  }

  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) throw IOError("cannot replace " + path.string() + ": " + error.message());
  // Until here a throw, even from a failed rename, leaves the guard in charge of the temporary
  // file.
  guard.Release();
  return counter.count();
}

}  // namespace ovelund_3mf::cli
