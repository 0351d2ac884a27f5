// The three block plug-ins with their dialog parameters at the operating
// point of the examples, as sfun eval's "params" member writes them.
#pragma once

#include <array>

namespace capfront::fuzz {

struct block_setup {
  const char* name;
  const char* params;
};

inline constexpr std::array<block_setup, 3> operating_blocks = {{
    {"Arbolin",
     "[[2e-3, 2e-3, 4e-3, 5e-12, 5e-12, 20e-12, 20e-12, 1e-12, 0.95], [100e-12, 100e-12, 10e-12, 1e-12, 1e5, 1e-3], "
     "[1e3, 10e3, 100e3, 10e-9, 100e-12], [1e-3]]"},
    {"Brevane",
     "[[2e-3, 2e-3, 4e-3, 5e-12, 5e-12, 23e-12, 25e-12, 0.95], [100e-12, 100e-12, 10e-12, 1e-12, 1e5, 1e-3], "
     "[1e3, 10e3, 100e3, 10e-9, 100e-12], [1e-3]]"},
    {"Cattrel", "[[10000, 10000, 10000, 1e-9, 1e-9, 10000, 10000, 20000, 10000, 0, 5e-11, 5e-11, 1e-9, 1], [1e-3]]"},
}};

}  // namespace capfront::fuzz
