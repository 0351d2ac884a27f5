// The operating point of the worked examples, shared by the block tests.
#pragma once

#include <array>

namespace capfront::test {

inline constexpr std::array<double, 9> arbolin_transformer = {2e-3, 2e-3, 4e-3, 5e-12, 5e-12, 20e-12, 20e-12, 1e-12, 0.95};
inline constexpr std::array<double, 8> brevane_transformer = {2e-3, 2e-3, 4e-3, 5e-12, 5e-12, 23e-12, 25e-12, 0.95};
inline constexpr std::array<double, 6> tias = {100e-12, 100e-12, 10e-12, 1e-12, 1e5, 1e-3};
inline constexpr std::array<double, 5> diffamp = {1e3, 10e3, 100e3, 10e-9, 100e-12};
inline constexpr std::array<double, 14> bp_filter = {10000, 10000, 10000, 1e-9,  1e-9,  10000, 10000,
                                                     20000, 10000, 0,     5e-11, 5e-11, 1e-9,  1};

// Outputs of the front end at V = 1, C1 = 1.1e-12, C2 = 1.0e-12, a = 1e-3
// (and trim codes 3 and 5 for the trimmed block), to ten significant digits.
struct front_end_expected {
  double mode, y_re, y_im, amplitude;
};
inline constexpr front_end_expected front_end_modes[] = {
    {0, 0.5113441455, -0.2703272888, 0.09875704922},
    {1, 0.02446602608, -0.03855016949, 0.007795783837},
};

}  // namespace capfront::test
