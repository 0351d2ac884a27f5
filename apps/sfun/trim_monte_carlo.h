// sfun trim --mc: the trim codes each drawn part needs, over the run farm,
// and the fraction of parts that the trim range cannot balance.
#pragma once

#include "block_instance.h"
#include "study_request.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace capfront::sfun {

struct trim_monte_carlo_options {
  std::int64_t runs = 0;
  std::uint64_t seed = 1;
  int jobs = 0;
  std::vector<std::string> tolerances;  // "parameter.element=TOLERANCE", e.g. "transformer.divider1_capacitance=tol=1%"
  std::int64_t max_code = 255;
  std::optional<double> balance_limit;  // a trimmed magnitude above it cannot balance either
  std::string table, mat;               // the run table as CSV and MAT-file
  bool summary = false;
  bool quiet = false;
  analysis::isolation_request isolation;  // --isolate: each part trimmed in a child process
};

// A part cannot be balanced when its optimum sits on the edge of the grid
// (either code 0 or max_code: the balance may lie beyond the range), or its
// trimmed magnitude exceeds the balance limit when one is given.
bool cannot_balance(std::int64_t code_1, std::int64_t code_2, double magnitude, const trim_monte_carlo_options& o);

// Runs the Monte Carlo; on the farm's root writes the table (to standard
// output when neither table file is given), the summary lines, and the line
// "cannot balance: K of N parts (F) ...". Returns 0, or 3 when some runs
// failed. Throws std::invalid_argument for a bad tolerance or name.
int trim_monte_carlo(std::shared_ptr<const blocks::block_plugin> plugin, const nlohmann::json& params,
                     const nlohmann::json& inputs, const trim_monte_carlo_options& options);

}  // namespace capfront::sfun
