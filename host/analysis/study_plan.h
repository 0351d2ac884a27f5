// The runs of a study: the points of its sweep grid times its Monte Carlo
// draws, numbered so that run i is grid point i / draws and draw i % draws
// (every sweep point sees the same parts), and the values each run sets.
#pragma once

#include "run_table.h"
#include "sweep.h"
#include "tolerance.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace capfront::analysis {

class study_plan {
 public:
  // `draws` is --mc N (none: one run per grid point, nothing drawn). Throws
  // std::invalid_argument for fewer than one draw or more runs than an
  // int64 counts.
  study_plan(sweep_grid grid, std::vector<toleranced_parameter> tolerances, std::optional<std::int64_t> draws,
             std::uint64_t seed, std::vector<std::string> measurement_names);

  std::int64_t runs() const { return runs_; }
  bool monte_carlo() const { return monte_carlo_; }
  const sweep_grid& grid() const { return grid_; }
  const std::vector<toleranced_parameter>& tolerances() const { return tolerances_; }
  // The table's columns: the swept names, the drawn ones, the measurements.
  const run_table& shape() const { return shape_; }
  // What the measurements are in ("V", "s", "" where not known), for the
  // pictures and the report.
  void set_measurement_units(std::vector<std::string> units) { shape_.measurement_units = std::move(units); }

  // Fills row.parameters with the run's swept values, then its drawn ones
  // (Monte Carlo only), and returns them. Throws std::runtime_error naming
  // the parameter and the value when a draw reaches zero or leaves the sign
  // of its nominal (a Gaussian's tail beyond -100 %): no part is drawn
  // through zero, and the row keeps what was drawn.
  const std::vector<double>& set_values(std::int64_t run, run_row& row) const;
  // The parts of what set_values gave.
  std::span<const double> swept(const run_row& row) const;
  std::span<const double> drawn(const run_row& row) const;

 private:
  sweep_grid grid_;
  std::vector<toleranced_parameter> tolerances_;
  bool monte_carlo_ = false;
  std::int64_t draws_ = 1, runs_ = 1;
  std::uint64_t seed_ = 1;
  run_table shape_;
};

}  // namespace capfront::analysis
