// A stream buffer that hands the bytes written to it to a Python file object's write().
//
// The package is produced without the interpreter lock into a buffer; each
// full buffer is handed to the object's write() with the lock taken. An error
// raised by write() is kept and raised again, unchanged, once the write has
// stopped. A write() that takes only part of the data is called again with
// the rest, so nothing is reported as written that was not accepted.
#pragma once

#include <cstddef>
#include <exception>
#include <streambuf>
#include <vector>

#include "common.hpp"

namespace ovelund_3mf_python {

class PythonStreamBuffer : public std::streambuf {
 public:
  // Refuses an object without a callable write(). Create it with the lock held.
  explicit PythonStreamBuffer(nb::handle stream);

  // Hands what is still buffered to write(); call with the interpreter lock.
  void Flush();

  // Raises the error that stopped the writes, if there was one.
  void RethrowError();

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;

 private:
  static constexpr size_t kSize = size_t{1} << 20;

  bool SendBuffered();
  bool Send(const char* data, size_t size);
  // Calls write() once; returns how many of the `size` bytes it took.
  size_t WriteOnce(const char* data, size_t size);
  bool IsRawStream() const;

  nb::object stream_;
  nb::object write_;
  std::vector<char> buffer_;
  std::exception_ptr error_;
};

}  // namespace ovelund_3mf_python
