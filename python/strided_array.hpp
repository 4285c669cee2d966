// Reading 2-D host arrays of any real dtype and any strides, element by element.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

#include "array_import.hpp"

namespace ovelund_3mf_python {

// An IEEE 754 half-precision value (NumPy's float16).
struct Half {
  uint16_t bits;
};

// The value an element stands for, as a double.
inline double ToDouble(Half h) {
  const int exponent = (h.bits >> 10) & 0x1F;
  const int fraction = h.bits & 0x3FF;
  double value = 0;
  if (exponent == 0) {
    value = std::ldexp(fraction, -24);
  } else if (exponent == 0x1F) {
    value = fraction == 0 ? INFINITY : NAN;
  } else {
    value = std::ldexp(fraction + 1024, exponent - 25);
  }
  return (h.bits & 0x8000) != 0 ? -value : value;
}
template <class T>
double ToDouble(T value) {
  return static_cast<double>(value);
}

// The element at (row, column) of a 2-D array, whatever its strides (in
// elements, possibly negative).
template <class T>
struct StridedRows {
  using Element = T;
  const T* data;
  int64_t row_stride;
  int64_t column_stride;

  T at(size_t row, size_t column) const {
    return data[static_cast<int64_t>(row) * row_stride + static_cast<int64_t>(column) * column_stride];
  }
};

// "float64", "int8", "complex128", ...: the NumPy name of the array's dtype.
std::string DtypeName(const AnyArray& array);

bool IsIntegerDtype(const AnyArray& array);

// Calls visit(StridedRows<T>{...}) with T the element type of a 2-D array of
// signed or unsigned integers of 8 to 64 bits or floats of 16 (Half), 32 or
// 64 bits. InputError "<what>: expected an array of real numbers, got <dtype>"
// for any other dtype.
template <class Visit>
void VisitRealRows(const AnyArray& array, const std::string& what, Visit&& visit) {
  const auto rows = [&](auto* typed) {
    using T = std::remove_cv_t<std::remove_pointer_t<decltype(typed)>>;
    visit(StridedRows<T>{static_cast<const T*>(array.data()), array.stride(0), array.stride(1)});
  };
  const nb::dlpack::dtype dtype = array.dtype();
  const auto code = static_cast<nb::dlpack::dtype_code>(dtype.code);
  if (dtype.lanes == 1 && code == nb::dlpack::dtype_code::Int) {
    switch (dtype.bits) {
      case 8: return rows(static_cast<const int8_t*>(nullptr));
      case 16: return rows(static_cast<const int16_t*>(nullptr));
      case 32: return rows(static_cast<const int32_t*>(nullptr));
      case 64: return rows(static_cast<const int64_t*>(nullptr));
    }
  } else if (dtype.lanes == 1 && code == nb::dlpack::dtype_code::UInt) {
    switch (dtype.bits) {
      case 8: return rows(static_cast<const uint8_t*>(nullptr));
      case 16: return rows(static_cast<const uint16_t*>(nullptr));
      case 32: return rows(static_cast<const uint32_t*>(nullptr));
      case 64: return rows(static_cast<const uint64_t*>(nullptr));
    }
  } else if (dtype.lanes == 1 && code == nb::dlpack::dtype_code::Float) {
    switch (dtype.bits) {
      case 16: return rows(static_cast<const Half*>(nullptr));
      case 32: return rows(static_cast<const float*>(nullptr));
      case 64: return rows(static_cast<const double*>(nullptr));
    }
  }
  throw o3::InputError(what + ": expected an array of real numbers, got " + DtypeName(array));
}

// `value` as a vertex index of row `row`, column `column` of the array
// `what`; InputError when it is not a whole number in the uint32 range.
template <class T>
uint32_t CheckedIndex(T value, const std::string& what, size_t row, size_t column) {
  bool fits = false;
  if constexpr (std::is_signed_v<T>) {
    fits = value >= 0 && static_cast<uint64_t>(value) <= UINT32_MAX;
  } else {
    fits = static_cast<uint64_t>(value) <= UINT32_MAX;
  }
  if (!fits) {
    throw o3::InputError(what + ": row " + std::to_string(row) + " column " + std::to_string(column) +
                         " holds " + std::to_string(value) + ", outside the uint32 range");
  }
  return static_cast<uint32_t>(value);
}

}  // namespace ovelund_3mf_python
