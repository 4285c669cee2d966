// Colours and triangle properties copied from n-dimensional arrays after checking them.
#include "color_import.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

#include "strided_array.hpp"

namespace ovelund_3mf_python {
namespace {

// The number of dimensions is tested before shape(1) is read, because an array of one dimension
// has no second extent. The row count is left open, so an array of zero rows passes and gives an
// empty result.
void RequireRows(const AnyArray& array, const std::string& what, size_t min_columns, size_t max_columns,
                 const char* shape) {
  RequireHostMemory(array, what.c_str());
  if (array.ndim() != 2 || array.shape(1) < min_columns || array.shape(1) > max_columns) {
    throw o3::InputError(what + ": expected shape " + shape);
  }
}

// `value` as %g writes it: "1.5", "nan", "-0.25".
std::string Shortest(double value) {
  // %g prints at most six significant digits here, so even "-1.23457e+308" fits well within the 32
  // bytes.
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

uint8_t Channel(double value, const std::string& what, size_t row, size_t column) {
  // Written as a negated range so that NaN is refused too: both comparisons are false for it.
  if (!(value >= 0.0 && value <= 1.0)) {
    throw o3::InputError(what + ": row " + std::to_string(row) + " column " + std::to_string(column) +
                         " holds " + Shortest(value) + "; float colours must lie in 0..1");
  }
  // lround rounds halves away from zero: 0.5 gives 127.5 and so 128, 1.0 gives 255. The check
  // above keeps the result within uint8_t.
  return static_cast<uint8_t>(std::lround(value * 255.0));
}

// Channels 0..1 of any float dtype, rounded to the nearest 1/255.
template <class Rows>
void CopyFloatColors(const Rows& rows, size_t columns, std::vector<o3::Color>& colors, const std::string& what) {
  for (size_t i = 0; i < colors.size(); ++i) {
    o3::Color& c = colors[i];
    c.r = Channel(ToDouble(rows.at(i, 0)), what, i, 0);
    c.g = Channel(ToDouble(rows.at(i, 1)), what, i, 1);
    c.b = Channel(ToDouble(rows.at(i, 2)), what, i, 2);
    // With three columns `a` keeps the value a newly made Color has.
    if (columns == 4) c.a = Channel(ToDouble(rows.at(i, 3)), what, i, 3);
  }
}

}  // namespace

std::vector<o3::Color> ColorsFromArray(const AnyArray& array, const char* what) {
  const std::string name(what);
  RequireRows(array, name, 3, 4, "(N, 3) or (N, 4)");
  const size_t columns = array.shape(1);
  std::vector<o3::Color> colors(array.shape(0));
  // The code is compared without the width, so floats of different widths share one branch and
  // VisitRealRows sorts them out.
  const auto code = static_cast<nb::dlpack::dtype_code>(array.dtype().code);
  if (IsDtype(array, nb::dlpack::dtype_code::UInt, 8)) {
    const StridedRows<uint8_t> rows{static_cast<const uint8_t*>(array.data()), array.stride(0), array.stride(1)};
    for (size_t i = 0; i < colors.size(); ++i) {
      colors[i] = {rows.at(i, 0), rows.at(i, 1), rows.at(i, 2), columns == 4 ? rows.at(i, 3) : uint8_t{255}};
    }
  } else if (code == nb::dlpack::dtype_code::Float && array.dtype().lanes == 1) {
    VisitRealRows(array, name, [&](auto rows) { CopyFloatColors(rows, columns, colors, name); });
  } else {
    throw o3::InputError(name + ": expected uint8 (0..255) or float (0..1) dtype, got " + DtypeName(array));
  }
  return colors;
}

std::vector<o3::TriangleProperty> PropertiesFromArray(const AnyArray& array) {
  const std::string name = "triangle properties";
  RequireRows(array, name, 4, 4, "(N, 4) of pid, p1, p2, p3");
  if (!IsIntegerDtype(array)) {
    throw o3::InputError(name + ": expected an integer dtype, got " + DtypeName(array));
  }
  std::vector<o3::TriangleProperty> properties(array.shape(0));
  VisitRealRows(array, name, [&](auto rows) {
    // The lambda is compiled for the float element types of VisitRealRows as well. This branch
    // keeps CheckedIndex from being compiled for them; at run time IsIntegerDtype has already
    // refused such arrays.
    if constexpr (std::is_integral_v<typename decltype(rows)::Element>) {
      for (size_t i = 0; i < properties.size(); ++i) {
        properties[i] = {CheckedIndex(rows.at(i, 0), name, i, 0), CheckedIndex(rows.at(i, 1), name, i, 1),
                         CheckedIndex(rows.at(i, 2), name, i, 2), CheckedIndex(rows.at(i, 3), name, i, 3)};
      }
    }
  });
  return properties;
}

}  // namespace ovelund_3mf_python
