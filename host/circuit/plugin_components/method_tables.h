// One component instance's installed methods laid out for an integrator:
// flat tables per equation, every output buffer allocated once, constant
// coefficients evaluated once. Nothing here allocates, looks a name up or
// throws after construction.
#pragma once

#include "component.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace capfront::circuit {

struct equation_table {
  bool residual_form = false;      // r = 0 (slot 3), else sum M x' = sum A x
  std::vector<double> constant;    // A from parameter method 0 (0.0 where none)
  std::vector<double> derivative;  // M, the output buffer of slot 0
  bool derivative_varies = false;  // slot 6 says M must be evaluated on every call
  ne_method derivative_method = nullptr;
  // Where M varies: slot 2, dM/dx for the d differential inputs, input i's
  // row first: derivative_partials[i * d + k] = dM[differential[k]] / dx[i].
  std::vector<int> differential;   // input indices, as declared
  ne_method derivative_partials_method = nullptr;
  std::vector<double> derivative_partials;
  ne_method residual_method = nullptr;
  ne_method partials_method = nullptr;
  double residual = 0.0;           // output buffer of slot 3
  std::vector<double> partials;    // output buffer of slot 8
};

class method_tables {
 public:
  // Evaluates A once and M once (or prepares its re-evaluation). Throws
  // circuit_error for an equation of neither form.
  explicit method_tables(const component_instance& instance);

  int input_count() const { return static_cast<int>(inputs_.size()); }
  int equation_count() const { return static_cast<int>(equations_.size()); }
  const equation_table& equation(int e) const { return equations_[e]; }

  // The input values every method below reads; fill them first.
  std::span<double> inputs() { return inputs_; }
  // The mode flags the equations read; fixed between switching events.
  std::span<std::int32_t> modes() { return modes_; }
  int switching_count() const { return static_cast<int>(switching_.size()); }

  void evaluate_derivatives() noexcept;  // slots 0 and 2 where M varies
  void evaluate_residual(int e) noexcept;  // slots 3 and 8 of a residual equation
  std::span<const double> evaluate_switching() noexcept;  // group slot 0
  // Group slot 1 for the current inputs, without changing modes().
  std::span<const std::int32_t> evaluate_modes() noexcept;

 private:
  plugin_call equation_call(int number, int slot) const;
  plugin_call group_call(int slot) const;
  method_args args() const { return {inputs_.data(), modes_.empty() ? &no_modes_ : modes_.data(), nullptr, record_}; }

  const double* record_;
  const plugin_site* site_;  // the instance's, for the guard around each call
  std::vector<equation_table> equations_;
  std::vector<double> inputs_;
  std::vector<std::int32_t> modes_, next_modes_;
  std::vector<double> switching_;
  ne_method switching_method_ = nullptr, modes_method_ = nullptr;
  std::int32_t no_modes_ = 0;
  const double* time_ = nullptr;  // the input that carries the time, if any
  // The calls into the plug-in as its guard names them, described once:
  // per equation slots 0, 2, 3 and 8; the group's slots 0 and 1.
  enum { derivative_call, derivative_partials_call, residual_call, residual_partials_call };
  std::vector<std::array<plugin_call, 4>> equation_calls_;
  plugin_call switching_call_{}, modes_call_{};
};

}  // namespace capfront::circuit
