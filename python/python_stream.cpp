// The stream buffer over a Python file object: buffering, partial writes and kept errors.
#include "python_stream.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace ovelund_3mf_python {
namespace {

nb::object WriteMethodOf(nb::handle stream) {
  nb::object write = nb::getattr(stream, "write", nb::none());
  if (!PyCallable_Check(write.ptr())) {
    throw nb::type_error("write_to_stream: expected a binary file object with a write() method");
  }
  return write;
}

}  // namespace

PythonStreamBuffer::PythonStreamBuffer(nb::handle stream)
    : stream_(nb::borrow(stream)), write_(WriteMethodOf(stream)), buffer_(kSize) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

void PythonStreamBuffer::Flush() {
  if (!SendBuffered()) RethrowError();
}

void PythonStreamBuffer::RethrowError() {
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

PythonStreamBuffer::int_type PythonStreamBuffer::overflow(int_type ch) {
  if (!SendBuffered()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

std::streamsize PythonStreamBuffer::xsputn(const char* data, std::streamsize count) {
  if (count < epptr() - pptr()) {
    std::memcpy(pptr(), data, static_cast<size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }
  // A large piece goes out directly, after what is already buffered.
  if (!SendBuffered() || !Send(data, static_cast<size_t>(count))) return 0;
  return count;
}

bool PythonStreamBuffer::SendBuffered() {
  const size_t pending = static_cast<size_t>(pptr() - pbase());
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return pending == 0 || Send(buffer_.data(), pending);
}

bool PythonStreamBuffer::Send(const char* data, size_t size) {
  if (error_) return false;
  nb::gil_scoped_acquire locked;
  try {
    // A writer that takes only part of what it is offered is offered about
    // twice what it took next, not the whole rest again: each offer is a
    // copy, and the copies stay linear in the bytes written.
    size_t offer = size;
    while (size > 0) {
      const size_t taken = WriteOnce(data, std::min(offer, size));
      data += taken;
      size -= taken;
      offer = 2 * taken;
    }
    return true;
  } catch (...) {
    error_ = std::current_exception();
    return false;
  }
}

size_t PythonStreamBuffer::WriteOnce(const char* data, size_t size) {
  nb::object result = write_(nb::bytes(data, size));
  if (result.is_none()) {
    // A raw stream says None when it would block and took nothing; other
    // writers commonly return nothing once they have taken everything.
    if (IsRawStream()) throw o3::IOError("Output stream would block: nothing was written");
    return size;
  }
  if (!nb::isinstance<nb::int_>(result)) return size;
  const long long taken = nb::cast<long long>(result);
  if (taken <= 0 || static_cast<unsigned long long>(taken) > size) {
    throw o3::IOError("Output stream write() returned " + std::to_string(taken) + " for " +
                      std::to_string(size) + " bytes");
  }
  return static_cast<size_t>(taken);
}

bool PythonStreamBuffer::IsRawStream() const {
  return nb::isinstance(stream_, nb::module_::import_("io").attr("RawIOBase"));
}

}  // namespace ovelund_3mf_python
