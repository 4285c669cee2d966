// Colours and triangle properties copied from n-dimensional arrays after checking them.
#include "color_import.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ovelund_3mf_python {
namespace {

void RequireRows(const AnyArray& array, const std::string& what, size_t min_columns, size_t max_columns,
                 const char* shape) {
  RequireHostMemory(array, what.c_str());
  if (array.ndim() != 2 || array.shape(1) < min_columns || array.shape(1) > max_columns) {
    throw o3::InputError(what + ": expected shape " + shape);
  }
  if (array.shape(0) > 0 && (array.stride(0) != static_cast<int64_t>(array.shape(1)) || array.stride(1) != 1)) {
    throw o3::InputError(what + ": array must be C-contiguous");
  }
}

// `value` as %g writes it: "1.5", "nan", "-0.25".
std::string Shortest(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

uint8_t Channel(double value, const std::string& what, size_t row, size_t column) {
  if (!(value >= 0.0 && value <= 1.0)) {
    throw o3::InputError(what + ": row " + std::to_string(row) + " column " + std::to_string(column) +
                         " holds " + Shortest(value) + "; float colours must lie in 0..1");
  }
  return static_cast<uint8_t>(std::lround(value * 255.0));
}

template <class Float>
void CopyFloatColors(const Float* source, size_t columns, std::vector<o3::Color>& colors,
                     const std::string& what) {
  for (size_t i = 0; i < colors.size(); ++i, source += columns) {
    o3::Color& c = colors[i];
    c.r = Channel(source[0], what, i, 0);
    c.g = Channel(source[1], what, i, 1);
    c.b = Channel(source[2], what, i, 2);
    if (columns == 4) c.a = Channel(source[3], what, i, 3);
  }
}

template <class Index>
uint32_t CheckedIndex(Index value, size_t row, size_t column) {
  if (value < 0 || static_cast<uint64_t>(value) > UINT32_MAX) {
    throw o3::InputError("triangle properties: row " + std::to_string(row) + " column " +
                         std::to_string(column) + " holds " + std::to_string(value) +
                         ", outside the uint32 range");
  }
  return static_cast<uint32_t>(value);
}

template <class Index>
void CopyProperties(const Index* s, std::vector<o3::TriangleProperty>& properties) {
  for (size_t i = 0; i < properties.size(); ++i, s += 4) {
    properties[i] = {CheckedIndex(s[0], i, 0), CheckedIndex(s[1], i, 1), CheckedIndex(s[2], i, 2),
                     CheckedIndex(s[3], i, 3)};
  }
}

}  // namespace

std::vector<o3::Color> ColorsFromArray(const AnyArray& array, const char* what) {
  const std::string name(what);
  RequireRows(array, name, 3, 4, "(N, 3) or (N, 4)");
  const size_t columns = array.shape(1);
  std::vector<o3::Color> colors(array.shape(0));
  if (IsDtype(array, nb::dlpack::dtype_code::UInt, 8)) {
    const auto* s = static_cast<const uint8_t*>(array.data());
    for (o3::Color& c : colors) {
      c = {s[0], s[1], s[2], columns == 4 ? s[3] : uint8_t{255}};
      s += columns;
    }
  } else if (IsDtype(array, nb::dlpack::dtype_code::Float, 32)) {
    CopyFloatColors(static_cast<const float*>(array.data()), columns, colors, name);
  } else if (IsDtype(array, nb::dlpack::dtype_code::Float, 64)) {
    CopyFloatColors(static_cast<const double*>(array.data()), columns, colors, name);
  } else {
    throw o3::InputError(name + ": expected uint8 (0..255) or float32 / float64 (0..1) dtype");
  }
  return colors;
}

std::vector<o3::TriangleProperty> PropertiesFromArray(const AnyArray& array) {
  RequireRows(array, "triangle properties", 4, 4, "(N, 4) of pid, p1, p2, p3");
  std::vector<o3::TriangleProperty> properties(array.shape(0));
  if (IsDtype(array, nb::dlpack::dtype_code::UInt, 32)) {
    CopyProperties(static_cast<const uint32_t*>(array.data()), properties);
  } else if (IsDtype(array, nb::dlpack::dtype_code::Int, 32)) {
    CopyProperties(static_cast<const int32_t*>(array.data()), properties);
  } else if (IsDtype(array, nb::dlpack::dtype_code::Int, 64)) {
    CopyProperties(static_cast<const int64_t*>(array.data()), properties);
  } else {
    throw o3::InputError("triangle properties: expected uint32, int32 or int64 dtype");
  }
  return properties;
}

}  // namespace ovelund_3mf_python
