// Block dialog parameters and input signals as written in sfun's JSON lines.
#pragma once

#include "mx_array.h"

#include <nlohmann/json.hpp>

#include <complex>
#include <vector>

namespace capfront::sfun {

// An array of numbers (double), a string (char), true/false (logical), or
// {"class": NAME, "value": [...]} with optional "imag": [...] for a complex
// double and "size": [m, n, ...]; "cell" and "struct" make empty ones.
// Throws std::invalid_argument naming the parameter at fault.
std::vector<blocks::mx_ptr> parameters_from_json(const nlohmann::json& params);

// A number, or [re, im] for a complex signal.
std::complex<double> input_from_json(const nlohmann::json& value, const std::string& what);

}  // namespace capfront::sfun
