// Conversions between Python bytes and the library's byte vectors and spans.
#include "bytes.hpp"

namespace ovelund_3mf_python {

std::vector<uint8_t> BytesToVector(const nb::bytes& data) {
  const auto* begin = static_cast<const uint8_t*>(data.data());
  return std::vector<uint8_t>(begin, begin + data.size());
}

nb::bytes VectorToBytes(const std::vector<uint8_t>& data) {
  return nb::bytes(data.data(), data.size());
}

std::span<const uint8_t> BytesView(const nb::bytes& data) {
  return {static_cast<const uint8_t*>(data.data()), data.size()};
}

}  // namespace ovelund_3mf_python
