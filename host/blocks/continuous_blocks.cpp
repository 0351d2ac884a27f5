// Built-in blocks with continuous states, integrated by the host between
// the diagram's instants (continuous_states.h):
//   integrator        out = x, dx/dt = in, from "initial", held within
//                     "lower".."upper" (the state stops at a limit)
//   transfer_function numerator(s)/denominator(s), proper, coefficients in
//                     descending powers of s
//   state_space       dx/dt = A·x + B·u, y = C·x + D·u; ports in/out, or
//                     in1..inM and out1..outP when B or C has more
// Their signals are real: they read the real part of their inputs.
#include "builtin_blocks.h"

#include <Eigen/Eigenvalues>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace capfront::blocks {
namespace {

constexpr sample_time continuous{0.0, 0.0};
constexpr double infinity = std::numeric_limits<double>::infinity();

class integrator_block : public configurable_node {
 public:
  integrator_block(const toml_file& f, const std::string& name, const toml::table& t)
      : configurable_node(name, {"in"}, {"out"}, "integrator", continuous),
        initial_(f.number(t, "initial").value_or(0.0)),
        lower_(f.number(t, "lower").value_or(-infinity)),
        upper_(f.number(t, "upper").value_or(infinity)) {
    if (!(lower_ <= upper_)) f.fail(t, fmt::format("'lower' ({}) is above 'upper' ({})", lower_, upper_));
    if (!(initial_ >= lower_ && initial_ <= upper_))
      f.fail(*t.get("initial"), fmt::format("'initial' ({}) lies outside the limits", initial_));
  }
  bool feeds_through(int) const override { return false; }
  int continuous_states() const override { return 1; }
  void initial_states(std::span<double> x) const override { x[0] = initial_; }
  void hit(double) override { outputs_[0] = std::clamp(states_[0], lower_, upper_); }
  void derivatives(std::span<double> dx) const override {
    const double u = in(0).real(), x = states_[0];
    // At a limit the state stays there while the input pushes it outward.
    dx[0] = (x >= upper_ && u > 0.0) || (x <= lower_ && u < 0.0) ? 0.0 : u;
  }

 private:
  double initial_, lower_, upper_;
};

// A row-major matrix of `rows` by `columns` (either may be 0).
struct matrix {
  size_t rows = 0, columns = 0;
  std::vector<double> values;
  double operator()(size_t r, size_t c) const { return values[r * columns + c]; }
};

// The largest real part of A's eigenvalues: the rate at which the states of
// dx/dt = A x grow (or decay, when negative) of themselves.
double spectral_abscissa(const matrix& a) {
  const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> m(
      a.values.data(), Eigen::Index(a.rows), Eigen::Index(a.columns));
  const Eigen::EigenSolver<Eigen::MatrixXd> solved(m, false);
  if (solved.info() != Eigen::Success) return 0.0;
  return solved.eigenvalues().real().maxCoeff();
}

// A linear system in state-space form; the transfer function builds one in
// controllable canonical form.
class linear_system_block : public configurable_node {
 public:
  linear_system_block(const std::string& name, std::string kind, matrix a, matrix b, matrix c, matrix d)
      : configurable_node(name, b.columns == 1 ? std::vector<std::string>{"in"} : numbered("in", int(b.columns)),
                          c.rows == 1 ? std::vector<std::string>{"out"} : numbered("out", int(c.rows)),
                          std::move(kind), continuous),
        a_(std::move(a)), b_(std::move(b)), c_(std::move(c)), d_(std::move(d)), u_(b_.columns),
        growth_rate_(std::max(0.0, spectral_abscissa(a_))) {}
  bool feeds_through(int port) const override {
    for (size_t r = 0; r < d_.rows; ++r)
      if (d_(r, size_t(port)) != 0.0) return true;
    return false;
  }
  int continuous_states() const override { return int(a_.rows); }
  void initial_states(std::span<double> x) const override { std::fill(x.begin(), x.end(), 0.0); }
  double growth_rate() const override { return growth_rate_; }
  void hit(double) override {
    read_inputs();
    for (size_t r = 0; r < c_.rows; ++r) {
      double y = 0.0;
      for (size_t k = 0; k < c_.columns; ++k) y += c_(r, k) * states_[k];
      for (size_t k = 0; k < d_.columns; ++k) y += d_(r, k) * u_[k];
      outputs_[r] = y;
    }
  }
  void derivatives(std::span<double> dx) const override {
    read_inputs();
    for (size_t r = 0; r < a_.rows; ++r) {
      double v = 0.0;
      for (size_t k = 0; k < a_.columns; ++k) v += a_(r, k) * states_[k];
      for (size_t k = 0; k < b_.columns; ++k) v += b_(r, k) * u_[k];
      dx[r] = v;
    }
  }

 private:
  void read_inputs() const {
    for (size_t k = 0; k < u_.size(); ++k) u_[k] = in(k).real();
  }
  matrix a_, b_, c_, d_;
  mutable std::vector<double> u_;
  double growth_rate_;
};

matrix read_matrix(const toml_file& f, const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  if (!n) f.fail(t, fmt::format("'{}' is missing", key));
  const auto* rows = n->as_array();
  if (!rows) f.fail(*n, fmt::format("'{}' is an array of rows, each an array of numbers", key));
  matrix m;
  m.rows = rows->size();
  for (const auto& row : *rows) {
    if (!row.is_array()) f.fail(row, fmt::format("a row of '{}' is an array of numbers", key));
    const auto values = f.to_numbers(row, fmt::format("'{}'", key));
    if (&row != &(*rows)[0] && values.size() != m.columns)
      f.fail(row, fmt::format("the rows of '{}' differ in length", key));
    m.columns = values.size();
    m.values.insert(m.values.end(), values.begin(), values.end());
  }
  return m;
}

std::unique_ptr<configurable_node> make_state_space(const toml_file& f, const std::string& name,
                                                    const toml::table& t, message_summary&) {
  matrix a = read_matrix(f, t, "A"), b = read_matrix(f, t, "B"), c = read_matrix(f, t, "C"), d = read_matrix(f, t, "D");
  const size_t n = a.rows;
  const auto need = [&](bool ok, std::string_view key, std::string what) {
    if (!ok) f.fail(*t.get(key), fmt::format("'{}' must be {}", key, what));
  };
  need(n > 0 && a.columns == n, "A", "square, with one row or more");
  need(b.rows == n && b.columns > 0, "B", fmt::format("{} rows (as A) of one input column or more", n));
  need(c.columns == n && c.rows > 0, "C", fmt::format("one output row or more of {} columns (as A)", n));
  need(d.rows == c.rows && d.columns == b.columns, "D", fmt::format("{} by {} (outputs by inputs)", c.rows, b.columns));
  return std::make_unique<linear_system_block>(name, "state_space", std::move(a), std::move(b), std::move(c),
                                               std::move(d));
}

// b(s)/a(s) with a0 = 1 in controllable canonical form: x1' = u − Σ a_i·x_i,
// x_i' = x_(i−1), y = Σ (b_i − a_i·b0)·x_i + b0·u.
std::unique_ptr<configurable_node> make_transfer_function(const toml_file& f, const std::string& name,
                                                          const toml::table& t, message_summary&) {
  const auto [num, den] = read_proper_ratio(f, t);
  const size_t n = den.size() - 1;
  if (n == 0) f.fail(*t.get("denominator"), "a transfer function of order 0 is a gain: use a 'gain' block");
  matrix a{n, n, std::vector<double>(n * n, 0.0)}, b{n, 1, std::vector<double>(n, 0.0)},
      c{1, n, std::vector<double>(n, 0.0)}, d{1, 1, {num[0]}};
  for (size_t i = 0; i < n; ++i) {
    a.values[i] = -den[i + 1];
    if (i > 0) a.values[i * n + i - 1] = 1.0;
    c.values[i] = num[i + 1] - den[i + 1] * num[0];
  }
  b.values[0] = 1.0;
  return std::make_unique<linear_system_block>(name, "transfer_function", std::move(a), std::move(b), std::move(c),
                                               std::move(d));
}

std::unique_ptr<configurable_node> make_integrator(const toml_file& f, const std::string& name, const toml::table& t,
                                                   message_summary&) {
  return std::make_unique<integrator_block>(f, name, t);
}

const builtin_type continuous_types[] = {
    {"integrator", {"type", "initial", "lower", "upper"}, "the integral of the input", make_integrator},
    {"transfer_function", {"type", "numerator", "denominator"}, "numerator(s)/denominator(s)", make_transfer_function},
    {"state_space", {"type", "A", "B", "C", "D"}, "dx/dt = Ax + Bu, y = Cx + Du", make_state_space},
};

}  // namespace

std::span<const builtin_type> continuous_block_types() { return continuous_types; }

}  // namespace capfront::blocks
