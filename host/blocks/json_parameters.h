// Block dialog parameters and input signals written as JSON, as sfun's
// lines and model files give them.
#pragma once

#include "mx_array.h"

#include <nlohmann/json.hpp>

#include <complex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace capfront::blocks {

// An array of numbers (double), a string (char), true/false (logical), or
// {"class": NAME, "value": [...]} with optional "imag": [...] for a complex
// one and "size": [m, n, ...] for its dimensions; "cell" and "struct" make a
// 1-by-1 array with nothing in it and take no "value" or "size".
// Throws std::invalid_argument beginning with `owner` (the block's label,
// such as 'front_end' (Arbolin)) and naming the parameter (counted from 1,
// as the blocks count) and the member at fault.
std::vector<mx_ptr> parameters_from_json(const nlohmann::json& params, std::string_view owner);

// A number, or [re, im] for a complex signal. `what` names it in messages.
std::complex<double> input_from_json(const nlohmann::json& value, const std::string& what);

// "inputs": an array of one value per input port, read into `values`;
// `complex` marks those given as [re, im]. Both spans are one per port.
// Throws std::invalid_argument beginning with `owner`, naming the input
// (counted from 1) at fault.
void inputs_from_json(const nlohmann::json& given, std::span<std::complex<double>> values, std::span<bool> complex,
                      std::string_view owner);

}  // namespace capfront::blocks
