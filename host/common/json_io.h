// JSON in and out for the command-line tools. Doubles go out so that they
// read back to the same double (negative zero included); NaN and the
// infinities, which JSON lacks, travel as the strings "NaN", "Inf", "-Inf".
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace capfront {

using ordered_json = nlohmann::ordered_json;

// The shortest text that reads back to `value`, or a quoted "NaN"/"Inf"/"-Inf".
std::string json_number(double value);

// Serialises `value` on one line, with every double written by json_number.
std::string dump_json(const ordered_json& value);

// A wrong value described for a message without dumping it: its type and
// at most `limit` characters of its text ("an array [[[[[[[[..."). Walks the
// value with a stack of its own, so any depth of nesting is safe.
std::string json_summary(const nlohmann::json& value, size_t limit = 40);

// A number, or a string that read_number reads (a decimal number, "NaN",
// "Inf", "-Inf"); throws std::invalid_argument naming `what` otherwise.
double json_to_double(const nlohmann::json& value, const std::string& what);

}  // namespace capfront
