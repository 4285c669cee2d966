// The header of a PLY file: encoding, elements and their properties.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovelund_3mf::cli {

enum class PlyEncoding { Ascii, BinaryLittleEndian, BinaryBigEndian };

enum class PlyType { Int8, Uint8, Int16, Uint16, Int32, Uint32, Float32, Float64 };

// Bytes of one value of `type` in a binary body.
size_t PlySizeOf(PlyType type);
bool PlyIsInteger(PlyType type);

struct PlyProperty {
  std::string name;
  // The value type, or for a list the type of its items.
  PlyType type = PlyType::Float32;
  bool is_list = false;
  // For a list: the type of the item count that precedes the items.
  PlyType count_type = PlyType::Uint8;
};

struct PlyElement {
  std::string name;
  uint64_t count = 0;
  std::vector<PlyProperty> properties;

  // Position of the property called `name`, or -1.
  int Find(std::string_view name) const;
};

struct PlyHeader {
  PlyEncoding encoding = PlyEncoding::Ascii;
  std::vector<PlyElement> elements;
  // Byte offset of the body: just past the "end_header" line.
  size_t body_offset = 0;
  // Number of lines of the header, "end_header" included.
  uint64_t header_lines = 0;
};

// Parses the header at the start of `data`; throws ReadError with the line
// number for anything it does not understand.
PlyHeader ParsePlyHeader(std::string_view data, std::string_view file);

// True when `data` starts with the PLY magic line.
bool HasPlyMagic(std::string_view data);

}  // namespace ovelund_3mf::cli
