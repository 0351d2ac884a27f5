// The number grammar of sfun's tolerances, sweeps and limits: the tools'
// one decimal grammar (read_number), as the analysis parsers take it.
#pragma once

#include "number_text.h"
#include "parsing.h"

#include <stdexcept>

namespace capfront::sfun {

inline const analysis::number_reader decimal_number = [](std::string_view text) -> std::optional<double> {
  try {
    return read_number(text, "a number");
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
};

}  // namespace capfront::sfun
