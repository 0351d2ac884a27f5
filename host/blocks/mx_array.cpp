/*
 * Turns spans of doubles and text into new mxArrays, each owned by the mx_ptr it returns. The
 * numeric path creates the array, checks the value counts against its element count, then picks
 * the element type from the class and converts value by value into the array's storage. The handle
 * owns the array from creation on, so a throw at a later step destroys it.
 */
#include "mx_array.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace capfront::blocks {
namespace {

template <typename T>
T convert(double v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v != 0.0;
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    // NaN is taken out first: it would fail both range tests below, and casting it to an integer
    // is undefined.
    if (std::isnan(v)) return 0;
    double r = std::round(v);
    // The limits are compared as doubles, equality included, because the int64 maximum becomes
    // 2^63 as a double, which the cast could not hold. For int8, 127.5 rounds to 128 and gives
    // 127; -200 gives -128.
    if (r <= double(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (r >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(r);
  }
}

template <typename T>
void fill(void* data, std::span<const double> values) {
  auto* out = static_cast<T*>(data);
  for (size_t i = 0; i < values.size(); ++i) out[i] = convert<T>(values[i]);
}

void fill_as(mxClassID cls, void* data, std::span<const double> values) {
  switch (cls) {
    case mxDOUBLE_CLASS: fill<double>(data, values); break;
    case mxSINGLE_CLASS: fill<float>(data, values); break;
    case mxLOGICAL_CLASS: fill<bool>(data, values); break;
    case mxINT8_CLASS: fill<int8_t>(data, values); break;
    case mxUINT8_CLASS: fill<uint8_t>(data, values); break;
    case mxINT16_CLASS: fill<int16_t>(data, values); break;
    case mxUINT16_CLASS: fill<uint16_t>(data, values); break;
    case mxINT32_CLASS: fill<int32_t>(data, values); break;
    case mxUINT32_CLASS: fill<uint32_t>(data, values); break;
    case mxINT64_CLASS: fill<int64_t>(data, values); break;
    case mxUINT64_CLASS: fill<uint64_t>(data, values); break;
    default: throw std::invalid_argument("not a numeric class");
  }
}

}  // namespace

mx_ptr make_numeric(mxClassID cls, std::span<const mwSize> dims, std::span<const double> re,
                    std::span<const double> im) {
  // An empty `im` means real, so an array without elements comes out real.
  const bool complex = !im.empty();
  mx_ptr a(cls == mxLOGICAL_CLASS ? mxCreateLogicalArray(dims.size(), dims.data())
                                  : mxCreateNumericArray(dims.size(), dims.data(), cls, complex ? mxCOMPLEX : mxREAL));
  if (!a) throw array_allocation_error();
  const size_t n = mxGetNumberOfElements(a.get());
  // fill writes as many elements as its span holds without knowing the array's size, so this check
  // must precede it.
  if (re.size() != n || (complex && im.size() != n))
    throw std::invalid_argument("the values do not fill the array's dimensions");
  fill_as(cls, mxGetData(a.get()), re);
  if (complex) fill_as(cls, mxGetImagData(a.get()), im);
  return a;
}

mx_ptr make_double_row(std::span<const double> values) {
  const mwSize dims[2] = {values.empty() ? 0u : 1u, values.size()};
  return make_numeric(mxDOUBLE_CLASS, dims, values);
}

mx_ptr make_string(std::string_view text) {
  // The copy supplies the terminating null that a string_view need not have; text after an
  // embedded null is dropped.
  mx_ptr a(mxCreateString(std::string(text).c_str()));
  if (!a) throw array_allocation_error();
  return a;
}

mxClassID class_from_name(std::string_view name) {
  static constexpr std::pair<std::string_view, mxClassID> names[] = {
      {"double", mxDOUBLE_CLASS}, {"single", mxSINGLE_CLASS}, {"logical", mxLOGICAL_CLASS},
      {"char", mxCHAR_CLASS},     {"int8", mxINT8_CLASS},     {"uint8", mxUINT8_CLASS},
      {"int16", mxINT16_CLASS},   {"uint16", mxUINT16_CLASS}, {"int32", mxINT32_CLASS},
      {"uint32", mxUINT32_CLASS}, {"int64", mxINT64_CLASS},   {"uint64", mxUINT64_CLASS},
      {"cell", mxCELL_CLASS},     {"struct", mxSTRUCT_CLASS}};
  for (auto [n, c] : names)
    if (n == name) return c;
  return mxUNKNOWN_CLASS;
}

}  // namespace capfront::blocks
