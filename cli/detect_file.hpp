// Reading one file's watermark: a 3MF package or a mesh file, told apart by content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ovelund_3mf/watermark.hpp"

namespace ovelund_3mf::cli {

// Reads `path` whole and detects its package marker and payload: a ZIP archive
// as a 3MF package (a damaged one too), anything else as an STL, OBJ or PLY
// mesh by its content, else by its extension. Throws ReadError for a file that
// cannot be read or is neither, and the library's errors.
WatermarkResult DetectInFile(const std::string& path, const std::vector<uint8_t>& key);

}  // namespace ovelund_3mf::cli
