// Bytes, bytes-like objects, paths and binary file objects as the input of detection and reading.
#include "package_source.hpp"

#include <string>

namespace ovelund_3mf_python {

PackageSource::PackageSource(nb::handle source) {
  if (PyUnicode_Check(source.ptr()) || PyObject_HasAttrString(source.ptr(), "__fspath__")) {
    path_ = nb::cast<std::filesystem::path>(source);
    return;
  }
  if (!PyObject_CheckBuffer(source.ptr()) && PyObject_HasAttrString(source.ptr(), "read")) {
    read_ = source.attr("read")();
    if (!PyObject_CheckBuffer(read_.ptr()) || PyUnicode_Check(read_.ptr())) {
      throw nb::type_error(("data: the file object's read() gave " +
                            std::string(nb::type_name(read_.type()).c_str()) +
                            ", not bytes; open the file in binary mode ('rb')").c_str());
    }
    View(read_);
    return;
  }
  if (!PyObject_CheckBuffer(source.ptr())) {
    throw nb::type_error(("data: expected bytes, a bytes-like object, a path or a binary file "
                          "object, got " + std::string(nb::type_name(source.type()).c_str())).c_str());
  }
  View(source);
}

PackageSource::~PackageSource() {
  if (viewing_) PyBuffer_Release(&buffer_);
}

// A C-contiguous view of the object's bytes; a non-contiguous buffer is refused by Python itself.
void PackageSource::View(nb::handle object) {
  if (PyObject_GetBuffer(object.ptr(), &buffer_, PyBUF_C_CONTIGUOUS) != 0) throw nb::python_error();
  viewing_ = true;
  bytes_ = {static_cast<const uint8_t*>(buffer_.buf), static_cast<size_t>(buffer_.len)};
}

}  // namespace ovelund_3mf_python
