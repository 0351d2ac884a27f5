// Owning handles to our mxArray, and the arrays a host makes for a block's
// dialog parameters.
#pragma once

#include "matrix.h"

#include <memory>
#include <new>
#include <string>
#include <span>
#include <string_view>
#include <vector>

namespace capfront::blocks {

struct mx_deleter {
  void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using mx_ptr = std::unique_ptr<mxArray, mx_deleter>;

// The array library had no memory for an array the host makes for a block:
// `owner` names the block, `array` the array.
struct array_allocation_error : std::bad_alloc {
  explicit array_allocation_error(const std::string& owner = {}, const std::string& array = "an mxArray")
      : text((owner.empty() ? "" : owner + ": ") + "out of memory for " + array) {}
  const char* what() const noexcept override { return text.c_str(); }
  std::string text;
};

// A numeric or logical array of the given dimensions, its elements taken
// column-major from `re` (and `im`, which makes it complex) and converted to
// the class as MATLAB converts: integers round to nearest and saturate, NaN
// becomes 0, logical is true for non-zero. `re` must hold every element.
mx_ptr make_numeric(mxClassID cls, std::span<const mwSize> dims, std::span<const double> re,
                    std::span<const double> im = {});
// A real double row vector (0-by-0 for no values).
mx_ptr make_double_row(std::span<const double> values);
mx_ptr make_string(std::string_view text);
// The class of the given name ("double", "int8", ..., "cell", "struct"), or mxUNKNOWN_CLASS.
mxClassID class_from_name(std::string_view name);

}  // namespace capfront::blocks
