// Conversions between Python bytes and the library's byte vectors and spans.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common.hpp"

namespace ovelund_3mf_python {

std::vector<uint8_t> BytesToVector(const nb::bytes& data);
nb::bytes VectorToBytes(const std::vector<uint8_t>& data);
// A view of the bytes object's own buffer: valid while the object lives.
std::span<const uint8_t> BytesView(const nb::bytes& data);

}  // namespace ovelund_3mf_python
