/*
 * Fixes the size and the columns of a study, then turns a run number into the parameter values of
 * that run. The constructor settles the counts and the table's shape once. set_values works from
 * the run number, the seed and the tolerances alone, so runs can be filled in any order. It puts
 * swept values before drawn ones, and swept and drawn cut the row at that boundary.
 */
#include "study_plan.h"

#include "output_file.h"
#include "run_report.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace capfront::analysis {

study_plan::study_plan(sweep_grid grid, std::vector<toleranced_parameter> tolerances,
                       std::optional<std::int64_t> draws, std::uint64_t seed, std::vector<std::string> measurement_names)
    : grid_(std::move(grid)), monte_carlo_(draws.has_value()), draws_(draws.value_or(1)), seed_(seed) {
  // Has to precede the overflow test below, which divides by draws_.
  if (draws_ < 1) throw std::invalid_argument(fmt::format("--mc {}: give a number of runs from 1", draws_));
  // Without --mc the tolerances stay empty, so the table gets no drawn columns and set_values
  // stops after the grid point.
  if (monte_carlo_) tolerances_ = std::move(tolerances);
  const std::int64_t points = grid_.size();
  if (points > std::numeric_limits<std::int64_t>::max() / draws_)
    throw std::invalid_argument(fmt::format("{} sweep points times {} draws are more runs than can be counted", points, draws_));
  runs_ = points * draws_;
  shape_.parameter_names = grid_.names();
  for (const auto& t : tolerances_) shape_.parameter_names.push_back(t.name);
  shape_.measurement_names = std::move(measurement_names);
  shape_.title = runs_title(monte_carlo_, !grid_.sweeps.empty());
}

const std::vector<double>& study_plan::set_values(std::int64_t run, run_row& row) const {
  // With 3 draws, run 7 is grid point 2 and draw 1.
  row.parameters = grid_.point(run / draws_);
  if (tolerances_.empty()) return row.parameters;
  const auto values = draw(tolerances_, seed_, run % draws_);
  row.parameters.insert(row.parameters.end(), values.begin(), values.end());
  for (std::size_t k = 0; k < values.size(); ++k) {
    const double nominal = tolerances_[k].nominal, value = values[k];
    // A zero nominal has no sign to keep and is exempt. A drawn zero needs its own test, since its
    // sign bit would match a positive nominal.
    if (nominal != 0.0 && !(value != 0.0 && std::signbit(value) == std::signbit(nominal)))
      throw std::runtime_error(fmt::format(
          "'{}' drawn as {} about its nominal {}: a draw through zero is no part; narrow its tolerance",
          tolerances_[k].name, output::number_text(value), output::number_text(nominal)));
  }
  return row.parameters;
}

// The span looks into row.parameters, so the row must be filled by set_values first and outlive
// the span.
std::span<const double> study_plan::swept(const run_row& row) const {
  return std::span(row.parameters).first(grid_.sweeps.size());
}

std::span<const double> study_plan::drawn(const run_row& row) const {
  return std::span(row.parameters).subspan(grid_.sweeps.size());
}

}  // namespace capfront::analysis
