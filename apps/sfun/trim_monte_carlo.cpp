/*
 * Trims the part again for each Monte Carlo draw and counts the draws whose trim codes cannot null
 * the bridge. Each tolerance text is resolved to a place in the parameter array and a nominal
 * value read from that place; the study plan is built on these, and one closure turns a row's
 * drawn values into its four measurements. The same closure serves the farm and a single isolated
 * child run. Tolerances and the request are checked before the first trim, and only the farm's
 * root goes on to the tables and the closing count.
 */
#include "trim_monte_carlo.h"

#include "block_declaration.h"
#include "decimal_number.h"
#include "standard_output.h"
#include "study_command_line.h"
#include "study_run.h"
#include "tool_main.h"
#include "trim.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <stdexcept>

namespace capfront::sfun {
namespace {

// Where a toleranced element sits in the --params array.
struct element_place {
  // Both count from 0, and place_of has checked them against the array, so later code indexes with
  // them directly.
  size_t parameter = 0, element = 0;
};

// Looks up the text before the first dot as a parameter and the rest as its element. If a is the
// second parameter and b its third element, a.b gives {1, 2}.
element_place place_of(const blocks::block_declaration& d, const nlohmann::json& params, const std::string& name) {
  const auto dot = name.find('.');
  const std::string parameter = name.substr(0, dot);
  const int p = d.parameter_index(parameter);
  if (p < 0)
    throw std::invalid_argument(fmt::format("--tolerance {}: {} has no parameter '{}'; its parameters are {}", name,
                                            d.block, parameter, fmt::join(blocks::parameter_names(d), ", ")));
  const auto& declared = d.parameters[size_t(p)];
  // A name without a dot means element 0, which is clear only when the parameter has no second
  // element; a longer vector is refused below.
  int e = 0;
  if (dot != std::string::npos) {
    e = declared.element_index(name.substr(dot + 1));
    if (e < 0)
      throw std::invalid_argument(fmt::format("--tolerance {}: '{}' has no element '{}'; its elements are {}", name,
                                              parameter, name.substr(dot + 1),
                                              fmt::join(blocks::element_names(declared), ", ")));
  } else if (declared.elements.size() > 1) {
    throw std::invalid_argument(fmt::format("--tolerance {}: '{}' is a vector: name one element, {}", name, parameter,
                                            fmt::join(blocks::element_names(declared), ", ")));
  }
  // The order of these tests matters: each bound is checked before the index is used, since
  // operator[] on a const json array does not check it. The message counts from 1.
  if (!params.is_array() || size_t(p) >= params.size() || !params[size_t(p)].is_array() ||
      size_t(e) >= params[size_t(p)].size() || !params[size_t(p)][size_t(e)].is_number())
    throw std::invalid_argument(fmt::format("--tolerance {}: --params gives no number there (parameter {}, element {})",
                                            name, p + 1, e + 1));
  return {size_t(p), size_t(e)};
}

}  // namespace

// The negated <= makes a NaN magnitude fail a given limit, while one equal to the limit passes.
// With max_code 255, codes 0 and 255 are edges, 1 and 254 are not.
bool cannot_balance(std::int64_t code_1, std::int64_t code_2, double magnitude, const trim_monte_carlo_options& o) {
  const auto edge = [&](std::int64_t c) { return c == 0 || c == o.max_code; };
  return edge(code_1) || edge(code_2) || (o.balance_limit && !(magnitude <= *o.balance_limit));
}

int trim_monte_carlo(std::shared_ptr<const blocks::block_plugin> plugin, const nlohmann::json& params,
                     const nlohmann::json& inputs, const trim_monte_carlo_options& o) {
  const auto declaration = blocks::declaration_of(*plugin);
  std::vector<analysis::toleranced_parameter> parts;
  std::vector<element_place> places;
  for (const auto& t : o.tolerances) {
    // Only the first '=' splits, because the tolerance may hold another: a.b=tol=1% gives the name
    // a.b and the tolerance tol=1%.
    const auto eq = t.find('=');
    if (eq == std::string::npos) throw std::invalid_argument(fmt::format("--tolerance '{}' is not NAME=TOLERANCE", t));
    const std::string name = t.substr(0, eq);
    auto tol = analysis::parse_tolerance(t.substr(eq + 1), decimal_number);
    if (!tol) throw std::invalid_argument(fmt::format("--tolerance {}: {}", name, tol.error));
    // places and parts grow in step, so index k means the same element in both; trim_one depends
    // on it.
    places.push_back(place_of(declaration, params, name));
    parts.push_back({name, params[places.back().parameter][places.back().element].get<double>(), *tol.value});
  }
  if (const auto fault = analysis::check_parameters(parts); !fault.empty())
    throw std::invalid_argument("--tolerance: " + fault);

  // These names must stay in the order in which trim_one fills the measurements; the count at the
  // end reads them by position.
  const analysis::study_plan plan({}, parts, o.runs, o.seed,
                                  {"trim_code_1", "trim_code_2", "magnitude", "untrimmed_magnitude"});
  analysis::study_request request;
  request.monte_carlo = o.runs;
  request.seed = o.seed;
  request.jobs = o.jobs;
  request.quiet = o.quiet;
  request.table = o.table;
  request.mat = o.mat;
  request.summary = o.summary;
  request.isolation = o.isolation;
  request.isolation.command = tools::command_line();
  const auto outputs = analysis::check_study_request(request, plan.shape(), decimal_number, true);
  const auto trim_one = [&](std::int64_t, analysis::run_row& row) {
    // A copy for each run keeps params at its nominal values and lets runs on several threads draw
    // without disturbing each other.
    nlohmann::json drawn = params;
    for (size_t k = 0; k < parts.size(); ++k) drawn[places[k].parameter][places[k].element] = row.parameters[k];
    const auto r = trim_part(plugin, declaration, drawn, inputs, o.max_code, false);
    row.measurements = {double(r.optimum.code_1), double(r.optimum.code_2), r.optimum.magnitude, std::abs(r.untrimmed)};
  };
  // A child process does its one run and returns here, before the farm is started.
  if (request.isolation.child_run) return analysis::run_isolated_child(plan, *request.isolation.child_run, trim_one);
  const auto began = std::chrono::steady_clock::now();
  const auto table = analysis::run_study(plan, request, trim_one, "sfun trim");
  if (!analysis::farm_root()) return 0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const int status = analysis::finish_study(table, outputs, request, wall, "sfun trim", output::standard_output(), std::cerr);
  if (status == exit_user_error) return status;
  std::size_t unbalanced = 0, trimmed = 0;
  for (const auto& row : table.rows) {
    // A failed run has no optimum to judge, so it is left out of both counts.
    if (!row.failure.empty()) continue;
    ++trimmed;
    const auto& m = row.measurements;
    if (cannot_balance(std::int64_t(m[0]), std::int64_t(m[1]), m[2], o)) ++unbalanced;
  }
  // The fraction is of trimmed parts, not of runs: 3 unbalanced of 200 gives 0.015, and nan stands
  // in when none was trimmed.
  output::standard_output() << fmt::format("cannot balance: {} of {} parts ({}): the optimum on the edge of the codes 0 to {}{}",
                           unbalanced, trimmed, trimmed ? double(unbalanced) / double(trimmed) : std::nan(""),
                           o.max_code,
                           o.balance_limit ? fmt::format(", or a trimmed magnitude above {:.17g}", *o.balance_limit) : "")
            << (table.failed() ? fmt::format("; {} runs failed", table.failed()) : "") << '\n';
  if (!tools::output_written("sfun")) return exit_user_error;
  return status;
}

}  // namespace capfront::sfun
