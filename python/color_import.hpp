// Colours and triangle properties copied from n-dimensional arrays after checking them.
#pragma once

#include <vector>

#include "array_import.hpp"

namespace ovelund_3mf_python {

// An (N, 3) or (N, 4) array of colours, C-contiguous in host memory: uint8
// channels, or float32 / float64 ones from 0 to 1 (rounded to the nearest
// 1/255). Without a fourth column every colour is opaque. InputError naming
// `what` and the first value that does not fit, with its row.
std::vector<o3::Color> ColorsFromArray(const AnyArray& array, const char* what);

// An (N, 4) array of (pid, p1, p2, p3) rows, uint32, int32 or int64,
// C-contiguous in host memory.
std::vector<o3::TriangleProperty> PropertiesFromArray(const AnyArray& array);

}  // namespace ovelund_3mf_python
