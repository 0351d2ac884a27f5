// A small table that exercises what the writers must carry: awkward names,
// doubles that print badly with fewer than 17 digits, a signed zero, the
// smallest subnormal, the largest double, NaN and the infinities, and a
// complex signal.
#pragma once

#include "signal_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace capfront::output::testing {

inline signal_table sample_table() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  signal_table table;
  table.title = "rc low-pass, step response";
  table.signals = {{"v(p1)", false, {}, {}}, {"n1.i11", true, {}, {}}, {"a,\"b\"", false, {}, {}}};
  using c = std::complex<double>;
  const double x[] = {0.0, 1e-7, 0.1 + 0.2, 1.0 / 3.0, 2.5e-3};
  const c rows[][3] = {
      {c(-0.0), c(0.1, -0.1), c(5e-324)},
      {c(std::nan("")), c(inf, -inf), c(1.7976931348623157e308)},
      {c(-inf), c(-0.0, 0.0), c(0.6321205588285577)},
      {c(inf), c(std::acos(-1.0), std::exp(1.0)), c(-1e-300)},
      {c(123456789.12345679), c(2.2250738585072014e-308, -4.9e-324), c(1.0 / 7.0)},
  };
  for (std::size_t r = 0; r < std::size(x); ++r) table.add_row(x[r], rows[r]);
  return table;
}

// Equal to the last bit (any NaN matches any NaN).
inline ::testing::AssertionResult same_double(double expected, double actual) {
  if ((std::isnan(expected) && std::isnan(actual)) || std::memcmp(&expected, &actual, sizeof expected) == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected " << expected << ", got " << actual;
}

inline std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace capfront::output::testing
