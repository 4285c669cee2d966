// Options of the write functions: compression, layout, precision, watermark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovelund_3mf {

// A payload hidden in the vertex order of the triangles. Empty payload: none.
struct WatermarkConfig {
  std::vector<uint8_t> payload;
  // Key of the keystream; empty gives an all-zero keystream.
  std::vector<uint8_t> key;
  // Triangles per frame bit: 1, 3 or 5; any other value counts as 3.
  int repetition = 3;
};

struct WriteOptions {
  enum class Compression : int {
    Store = 0,    // every entry stored
    Deflate = 1,  // deflated unless that does not make a whole entry smaller
    Auto = 2,     // whole entries below compression_threshold stored, else as Deflate
  };

  Compression compression = Compression::Auto;
  size_t compression_threshold = 16384;
  // zlib level; a level zlib refuses stores every entry.
  int deflate_level = 1;
  // Zero timestamps, so equal documents give equal bytes.
  bool deterministic = true;
  // No indentation in the model XML.
  bool compact_xml = false;
  // Significant digits of vertex coordinates, 1 to 58; the write functions
  // refuse other values before writing anything.
  int vertex_precision = 9;
  WatermarkConfig watermark;
};

}  // namespace ovelund_3mf
