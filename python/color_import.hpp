// Colours and triangle properties copied from n-dimensional arrays after checking them.
#pragma once

#include <vector>

#include "array_import.hpp"

namespace ovelund_3mf_python {

// An (N, 3) or (N, 4) array of colours in host memory, with any strides: uint8
// channels, or float (16, 32 or 64 bits) ones from 0 to 1 (rounded to the nearest
// 1/255). Without a fourth column every colour is opaque. InputError naming
// `what` and the first value that does not fit, with its row.
std::vector<o3::Color> ColorsFromArray(const AnyArray& array, const char* what);

// An (N, 4) array of (pid, p1, p2, p3) rows of any integer dtype, in host
// memory, with any strides.
std::vector<o3::TriangleProperty> PropertiesFromArray(const AnyArray& array);

}  // namespace ovelund_3mf_python
