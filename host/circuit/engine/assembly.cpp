/*
 * Assembles a circuit's equations as one residual F(t, y, y'), made of M y' + K y, the sources and
 * the nonlinear terms, together with its Jacobians. Constant coefficients go once into M_ and K_;
 * build_pattern() then fixes one sparsity pattern and records where each contribution lands, so a
 * later Jacobian only adds numbers at stored positions. Components hold their own inputs and
 * modes, so load_inputs() has to come before they are evaluated. The evaluating functions return
 * 0, or 1 on failure, and a component value that is not finite leaves its message in error_.
 */
#include "assembly.h"
#include "memory_guard.h"
#include "source_waveform.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace capfront::circuit {

namespace {
// Adds to a matrix entry unless the row or column is the reference node.
void add(std::vector<Eigen::Triplet<double>>& m, int row, int col, double value) {
  // Ground has no row or column, so callers stamp both terminals without testing them. A component
  // input bound to time is dropped here too; its terms reach the residual separately.
  if (row >= 0 && col >= 0) m.emplace_back(row, col, value);
}
// A current `coefficient * unknown` leaving node p and entering node n.
void branch(std::vector<Eigen::Triplet<double>>& m, int p, int n, int col, double coefficient) {
  add(m, p, col, coefficient);
  add(m, n, col, -coefficient);
}

// Entries given more than once are summed. Pruning then removes exact zeros, which matters because
// the constructor takes any entry left in M_ as proof that its row and its unknown have a
// derivative.
sparse_matrix compressed(int n, const std::vector<Eigen::Triplet<double>>& entries) {
  sparse_matrix m(n, n);
  m.setFromTriplets(entries.begin(), entries.end());
  m.prune(0.0);
  m.makeCompressed();
  return m;
}

// KLU is as fast as dense LU from three unknowns (an RC) and faster from a
// dozen (the transformer): dense LU only for the tiniest circuits.
constexpr int dense_limit = 4;
}  // namespace

dae_system::dae_system(circuit& c) : c_(c), n_(c.size()) {
  std::vector<Eigen::Triplet<double>> m, k;
  stamp_linear(m, k);
  M_ = compressed(n_, m);
  K_ = compressed(n_, k);
  // The two flags run along different axes: algebraic_ is per equation (row), differential_ per
  // unknown (column). Both start from "no derivative anywhere" and are corrected by what is found.
  algebraic_.assign(n_, true);
  differential_.assign(n_, false);
  for (int j = 0; j < n_; ++j)
    for (sparse_matrix::InnerIterator it(M_, j); it; ++it) {
      algebraic_[it.row()] = false;
      differential_[j] = true;
    }
  // An equation whose derivative coefficients vary has derivatives though M has none of them.
  for (const auto& b : c_.components)
    for (int q = 0; q < b.methods->equation_count(); ++q) {
      const auto& eq = b.methods->equation(q);
      if (eq.residual_form || !eq.derivative_varies) continue;
      algebraic_[b.first_row + q] = false;
      for (int j : eq.differential)
        if (b.input_unknown[j] >= 0) differential_[b.input_unknown[j]] = true;
    }
  // One owner per switching function, in the order switching() writes them. The owners are kept as
  // pointers, so the components must stay where they are in memory while this object is in use.
  for (auto& b : c_.components) {
    for (int q = 0; q < b.methods->switching_count(); ++q) switching_owner_.push_back(&b);
    switching_count_ += b.methods->switching_count();
  }
  const auto choice = c_.options.solver;
  // Left to itself the choice is dense up to four unknowns and sparse from five; an explicit
  // option overrides the size.
  sparse_ = choice == linear_solver::klu || (choice == linear_solver::automatic && n_ > dense_limit);
  const double n = n_;
  if (sparse_)  // the pattern, its copies in the solvers and KLU's factors at some ten times the fill
    ensure_memory(200.0 * static_cast<double>(m.size() + k.size() + n_) + 2000.0 * n, "its sparse matrices");
  else  // n x n matrices: the Jacobian, its LU, IDA's; 2n x 2n ones for the consistent start
    ensure_memory(8.0 * n * n * 40.0, fmt::format("dense matrices of {} unknowns (.options solver=klu needs less)", n_));
  // Needs M_ and K_ complete. The memory estimate comes first, before the pattern and the value
  // buffer are allocated.
  build_pattern();
  dense_values_.assign(pattern_.nonZeros(), 0.0);
}

// Runs once and fixes the order in which partials are later delivered: component by component,
// equation by equation, input by input, skipping inputs without an unknown. component_values()
// walks the positions in that same order, so the two must change together.
void dae_system::build_pattern() {
  for (auto& b : c_.components) {
    nonlinear_stamp s;
    int row = b.first_row;
    for (int q = 0; q < b.methods->equation_count(); ++q, ++row) {
      const auto& eq = b.methods->equation(q);
      if (!eq.residual_form && !eq.derivative_varies) {
        // A fully linear equation needs no evaluation later. Only its terms in time are noted, as
        // time has no column in K_ or M_.
        for (int j = 0; j < b.methods->input_count(); ++j)
          if (b.input_unknown[j] == time_input) time_constants_.emplace_back(row, eq.constant[j]);
        for (int j = 0; j < b.methods->input_count(); ++j)
          if (b.input_unknown[j] == time_input) time_rates_.emplace_back(row, eq.derivative[j]);
        continue;
      }
      const int index = static_cast<int>(component_stamps_.size());
      // Each component is listed once however many nonlinear equations it has; comparing with the
      // last entry is enough because the indices only grow.
      if (nonlinear_components_.empty() || nonlinear_components_.back() != index) nonlinear_components_.push_back(index);
      for (int u : b.input_unknown)
        if (u >= 0) s.where.emplace_back(row, u);
    }
    // Stored even when empty, so that stamps and components share one index.
    component_stamps_.push_back(std::move(s));
  }
  for (const auto& b : c_.behavioural) {
    nonlinear_stamp s;
    b.pattern([&](int row, int col) { s.where.emplace_back(row, col); });
    behavioural_stamps_.push_back(std::move(s));
  }
  // The values are zero because only the places count. The matrix is not pruned, or these places
  // would be lost.
  std::vector<Eigen::Triplet<double>> entries;
  for (const sparse_matrix* a : {&K_, &M_})
    for (int j = 0; j < n_; ++j)
      for (sparse_matrix::InnerIterator it(*a, j); it; ++it) entries.emplace_back(it.row(), j, 0.0);
  // Every node gets a diagonal entry, even one that nothing else stamps: the shunt adds to it and
  // a held node's row puts its 1 there.
  for (std::size_t k = 0; k < c_.nodes.size(); ++k) entries.emplace_back(k, k, 0.0);
  for (const auto* stamps : {&component_stamps_, &behavioural_stamps_})
    for (const auto& s : *stamps)
      for (const auto& [row, col] : s.where) entries.emplace_back(row, col, 0.0);
  pattern_.resize(n_, n_);
  pattern_.setFromTriplets(entries.begin(), entries.end());
  pattern_.makeCompressed();
  // The positions follow the storage order of K_ and M_, so jacobian() can walk a matrix's value
  // array and its position list side by side.
  for (auto [a, positions] : {std::pair{&K_, &k_position_}, std::pair{&M_, &m_position_}})
    for (int j = 0; j < n_; ++j)
      for (sparse_matrix::InnerIterator it(*a, j); it; ++it) positions->push_back(position_of(it.row(), j));
  for (std::size_t k = 0; k < c_.nodes.size(); ++k) shunt_position_.push_back(position_of(k, k));
  for (auto* stamps : {&component_stamps_, &behavioural_stamps_})
    for (auto& s : *stamps)
      for (const auto& [row, col] : s.where) s.position.push_back(position_of(row, col));
}

// Binary search among the sorted rows of one column. If column 3 starts at entry 4 and holds rows
// 0, 2 and 5, row 2 is at position 5. The entry must exist: for a missing one the search returns
// the place of a neighbour.
int dae_system::position_of(int row, int col) const {
  const int* rows = pattern_.innerIndexPtr();
  const int* begin = rows + pattern_.outerIndexPtr()[col];
  const int* end = rows + pattern_.outerIndexPtr()[col + 1];
  return static_cast<int>(std::lower_bound(begin, end, row) - rows);
}

// Every row reads "sum = 0": a node's row adds the currents leaving it, and an element with a
// current unknown gets a row of its own for its voltage law.
void dae_system::stamp_linear(std::vector<Eigen::Triplet<double>>& M, std::vector<Eigen::Triplet<double>>& K) {
  // A 1 kohm resistor adds 0.001 at (p, p) and (n, n) and -0.001 at (p, n) and (n, p); with n
  // grounded only (p, p) remains.
  for (const auto& r : c_.resistors) {
    branch(K, r.p, r.n, r.p, r.conductance);
    branch(K, r.p, r.n, r.n, -r.conductance);
  }
  for (const auto& x : c_.capacitors) {
    branch(M, x.p, x.n, x.p, x.capacitance);
    branch(M, x.p, x.n, x.n, -x.capacitance);
  }
  // The inductor's own row is v(p) - v(n) - L di/dt = 0. The mutual terms below extend it with the
  // other winding's di/dt, under the same sign.
  for (const auto& l : c_.inductors) {
    branch(K, l.p, l.n, l.current, 1.0);
    add(K, l.current, l.p, 1.0);
    add(K, l.current, l.n, -1.0);
    add(M, l.current, l.current, -l.inductance);
  }
  for (const auto& m : c_.mutuals) {
    const auto &a = c_.inductors[m.a], &b = c_.inductors[m.b];
    add(M, a.current, b.current, -m.m);
    add(M, b.current, a.current, -m.m);
  }
  for (const auto& v : c_.voltage_sources) {
    branch(K, v.p, v.n, v.current, 1.0);
    add(K, v.current, v.p, 1.0);
    add(K, v.current, v.n, -1.0);
  }
  // The row is v(p) - v(n) - gain (v(cp) - v(cn)) = 0.
  for (const auto& e : c_.vcvs) {
    branch(K, e.p, e.n, e.current, 1.0);
    add(K, e.current, e.p, 1.0);
    add(K, e.current, e.n, -1.0);
    add(K, e.current, e.cp, -e.gain);
    add(K, e.current, e.cn, e.gain);
  }
  for (const auto& g : c_.vccs) {
    branch(K, g.p, g.n, g.cp, g.gain);
    branch(K, g.p, g.n, g.cn, -g.gain);
  }
  for (const auto& f : c_.cccs) branch(K, f.p, f.n, f.control, f.gain);
  for (const auto& h : c_.ccvs) {
    branch(K, h.p, h.n, h.current, 1.0);
    add(K, h.current, h.p, 1.0);
    add(K, h.current, h.n, -1.0);
    add(K, h.current, h.control, -h.gain);
  }
  for (const auto& b : c_.behavioural)  // the linear part; the expression's partials are declared in build_pattern()
    if (b.is_voltage()) {
      branch(K, b.p, b.n, b.current, 1.0);
      add(K, b.current, b.p, 1.0);
      add(K, b.current, b.n, -1.0);
    }
  // A component's rows lie in sequence from first_row: its equations, then one row per branch,
  // then one per control. An equation skipped below still takes up its row.
  for (const auto& b : c_.components) {
    int row = b.first_row;
    for (int q = 0; q < b.methods->equation_count(); ++q, ++row) {
      const auto& t = b.methods->equation(q);
      if (t.residual_form) continue;
      for (int j = 0; j < b.methods->input_count(); ++j) {
        // The equation is derivative * x' = constant * x, moved to one side, hence the minus. The
        // constant part belongs in K even when the derivative coefficients vary.
        add(K, row, b.input_unknown[j], -t.constant[j]);
        if (!t.derivative_varies) add(M, row, b.input_unknown[j], t.derivative[j]);
      }
    }
    // The branch current leaves p and enters n, and the row ties the across variable to v(p) -
    // v(n).
    for (const auto& br : b.branches) {
      branch(K, br.p, br.n, br.through, 1.0);
      add(K, row, br.across, 1.0);
      add(K, row, br.p, -1.0);
      add(K, row, br.n, 1.0);
      ++row;
    }
    for (const auto& cb : b.controls) {
      add(K, row, cb.variable, 1.0);
      add(K, row, cb.p, -1.0);
      add(K, row, cb.n, 1.0);
      ++row;
    }
  }
}

// Writes the solution into the component's own input storage, from which its evaluate functions
// work. The inputs stay until the next call, so a component evaluated at another t or y must be
// loaded again.
void dae_system::load_inputs(component_binding& b, double t, const double* y) noexcept {
  auto inputs = b.methods->inputs();
  for (std::size_t j = 0; j < inputs.size(); ++j) {
    const int u = b.input_unknown[j];
    inputs[j] = u == time_input ? t : u == ground ? 0.0 : y[u];
  }
}

// The message is built only on failure: nothing is allocated on the way.
bool dae_system::finite_or_fail(double x, const component_binding& b, const char* what, int equation,
                                double t) noexcept {
  if (std::isfinite(x)) return true;
  try {
    error_ = fmt::format("{} ({}): {}{} is {} at t = {:.9g} s", b.name, b.instance->component(), what,
                         equation > 0 ? fmt::format(" of equation {}", equation) : "", x, t);
  } catch (...) {
  }
  // Reached even if building the message threw: the exception must not leave a noexcept function,
  // and the failure must still be reported.
  return false;
}

// A voltage source is subtracted in its own row: 5 V at scale 0.5 makes it v(p) - v(n) - 2.5. A
// current source drives its current out of p and into n.
void dae_system::add_sources(double t, double* F, double scale) noexcept {
  for (const auto& v : c_.voltage_sources) F[v.current] -= scale * (dc_values ? v.drive.dc : source_value(v.drive, t));
  for (const auto& i : c_.current_sources) {
    const double value = scale * (dc_values ? i.drive.dc : source_value(i.drive, t));
    if (i.p >= 0) F[i.p] += value;
    if (i.n >= 0) F[i.n] -= value;
  }
}

int dae_system::residual(double t, const double* y, const double* yp, double* F) noexcept {
  Eigen::Map<const Eigen::VectorXd> Y(y, n_), YP(yp, n_);
  Eigen::Map<Eigen::VectorXd> R(F, n_);
  // Overwrites F, so the caller need not clear it; everything after this adds. noalias() writes
  // the product straight into F, which must therefore not overlap y or yp.
  R.noalias() = M_ * YP;
  R.noalias() += K_ * Y;
  for (std::size_t k = 0; k < c_.nodes.size(); ++k) R[k] += node_shunt * y[k];
  add_sources(t, F, source_factor);
  // The linear equations' terms in time: A t on the right, M (dt/dt = 1) on the left.
  for (const auto& [row, constant] : time_constants_) R[row] -= constant * t;
  for (const auto& [row, rate] : time_rates_) R[row] += rate;
  for (const auto& b : c_.behavioural)
    if (b.residual(t, y, F, error_)) return 1;
  for (int index : nonlinear_components_) {
    auto& b = c_.components[index];
    load_inputs(b, t, y);
    int row = b.first_row;
    for (int q = 0; q < b.methods->equation_count(); ++q, ++row) {
      const auto& eq = b.methods->equation(q);
      if (eq.residual_form) {
        b.methods->evaluate_residual(q);
        if (!finite_or_fail(eq.residual, b, "the residual", q + 1, t)) return 1;
        R[row] += eq.residual;
      } else if (eq.derivative_varies) {
        // Equations with varying derivatives are left out of time_constants_, so their A t is
        // subtracted here; their A x has already come in through K_.
        for (int j = 0; j < b.methods->input_count(); ++j)
          if (b.input_unknown[j] == time_input) R[row] -= eq.constant[j] * t;
        b.methods->evaluate_derivatives();
        for (int j = 0; j < b.methods->input_count(); ++j) {
          if (!finite_or_fail(eq.derivative[j], b, "a derivative coefficient", q + 1, t)) return 1;
          const int u = b.input_unknown[j];
          R[row] += eq.derivative[j] * (u == time_input ? 1.0 : u == ground ? 0.0 : yp[u]);
        }
      }
    }
  }
  // Has to be last, since it replaces the held nodes' rows whatever was summed into them.
  if (held_) hold_residual(y, F);
  return 0;
}

// Adds one component's share of dF/dy + cj dF/dy' to values. With rates_only, no yp and cj = 1 it
// leaves just the derivative coefficients. Linear equations add nothing, being in K_ and M_
// already.
int dae_system::component_values(component_binding& b, const nonlinear_stamp& s, double t, const double* y,
                                 const double* yp, double cj, bool rates_only, double* values) noexcept {
  load_inputs(b, t, y);
  const auto& unknowns = b.input_unknown;
  const int n = b.methods->input_count();
  // The rate of input j: 1 for time, 0 for ground and at y' = 0.
  auto rate = [&](int j) { return unknowns[j] == time_input ? 1.0 : unknowns[j] < 0 || !yp ? 0.0 : yp[unknowns[j]]; };
  std::size_t next = 0;
  for (int q = 0; q < b.methods->equation_count(); ++q) {
    const auto& eq = b.methods->equation(q);
    if (eq.residual_form && rates_only) {
      // Nothing to add, but the equation's positions must be stepped over, or the next equation
      // would write into the wrong entries.
      for (int j = 0; j < n; ++j) next += unknowns[j] >= 0;
    } else if (eq.residual_form) {
      b.methods->evaluate_residual(q);
      for (int j = 0; j < n; ++j) {
        if (!finite_or_fail(eq.partials[j], b, "a residual partial", q + 1, t)) return 1;
        if (unknowns[j] >= 0) values[s.position[next++]] += eq.partials[j];
      }
    } else if (eq.derivative_varies) {
      // d/dx_j of sum_k M_k(x) x'_k: cj M_j, and the partials of M times the rates.
      b.methods->evaluate_derivatives();
      // derivative_partials holds d values per input j, one for each differentiated input k. With
      // cj = 100, M_j = 0.002, a single partial of 5 and a rate of 0.1, the entry is 0.2 + 0.5 =
      // 0.7.
      const std::size_t d = eq.differential.size();
      for (int j = 0; j < n; ++j) {
        double v = cj * eq.derivative[j];
        if (!rates_only)
          for (std::size_t k = 0; k < d; ++k) v += eq.derivative_partials[j * d + k] * rate(eq.differential[k]);
        if (!finite_or_fail(v, b, "a derivative coefficient or its partial", q + 1, t)) return 1;
        if (unknowns[j] >= 0) values[s.position[next++]] += v;
      }
    }
  }
  return 0;
}

// Gives dF/dy + cj dF/dy' in the storage order of pattern_, so values needs one slot per pattern
// entry. Contributions may share an entry, hence the clearing first and the additions after.
int dae_system::jacobian(double t, const double* y, const double* yp, double cj, std::span<double> values) noexcept {
  std::fill(values.begin(), values.end(), 0.0);
  const double* k = K_.valuePtr();
  for (std::size_t e = 0; e < k_position_.size(); ++e) values[k_position_[e]] += k[e];
  const double* m = M_.valuePtr();
  for (std::size_t e = 0; e < m_position_.size(); ++e) values[m_position_[e]] += cj * m[e];
  for (int p : shunt_position_) values[p] += node_shunt;
  for (std::size_t b = 0; b < c_.components.size(); ++b)
    if (component_values(c_.components[b], component_stamps_[b], t, y, yp, cj, false, values.data())) return 1;
  for (std::size_t b = 0; b < c_.behavioural.size(); ++b) {
    // The partials come in the order pattern() declared them.
    const int* position = behavioural_stamps_[b].position.data();
    if (c_.behavioural[b].jacobian(t, y, [&](int, int, double v) { values[*position++] += v; }, error_)) return 1;
  }
  // After all the stamps, because it clears the held rows.
  if (held_) hold_jacobian(values);
  return 0;
}

// Gives dF/dy' alone, on the same pattern as the full Jacobian.
int dae_system::derivative_jacobian(double t, const double* y, std::span<double> values) noexcept {
  std::fill(values.begin(), values.end(), 0.0);
  const double* m = M_.valuePtr();
  for (std::size_t e = 0; e < m_position_.size(); ++e) values[m_position_[e]] += m[e];
  for (std::size_t b = 0; b < c_.components.size(); ++b)
    if (component_values(c_.components[b], component_stamps_[b], t, y, nullptr, 1.0, true, values.data())) return 1;
  // A behavioural source reads no derivative: it has no part in dF/dy'.
  return 0;
}

// The dense form goes through the sparse one: it fills dense_values_ and then spreads the entries
// over J, which stays zero outside the pattern.
int dae_system::jacobian(double t, const double* y, const double* yp, double cj,
                         Eigen::Ref<Eigen::MatrixXd> J) noexcept {
  if (jacobian(t, y, yp, cj, std::span<double>(dense_values_))) return 1;
  J.setZero();
  const int* rows = pattern_.innerIndexPtr();
  const int* columns = pattern_.outerIndexPtr();
  for (int j = 0; j < n_; ++j)
    for (int e = columns[j]; e < columns[j + 1]; ++e) J(rows[e], j) = dense_values_[e];
  return 0;
}

// The slope of F in time with y held fixed. The signs match add_sources(), and sources at their DC
// values have no slope.
int dae_system::time_derivative(double t, const double* y, double* Ft) noexcept {
  Eigen::Map<Eigen::VectorXd>(Ft, n_).setZero();
  for (const auto& v : c_.voltage_sources)
    Ft[v.current] -= dc_values ? 0.0 : source_factor * source_slope(v.drive, t);
  for (const auto& i : c_.current_sources) {
    const double slope = dc_values ? 0.0 : source_factor * source_slope(i.drive, t);
    if (i.p >= 0) Ft[i.p] += slope;
    if (i.n >= 0) Ft[i.n] -= slope;
  }
  for (const auto& b : c_.behavioural)
    if (b.time_derivative(t, y, Ft, error_)) return 1;
  for (auto& b : c_.components) {
    load_inputs(b, t, y);
    int row = b.first_row;
    for (int q = 0; q < b.methods->equation_count(); ++q, ++row) {
      const auto& eq = b.methods->equation(q);
      for (int j = 0; j < b.methods->input_count(); ++j) {
        if (b.input_unknown[j] != time_input) continue;
        if (eq.residual_form) b.methods->evaluate_residual(q);
        // A residual form gives its partial by the time input. Otherwise the row contains -A t, so
        // a coefficient of 3 gives a slope of -3.
        const double slope = eq.residual_form ? eq.partials[j] : -eq.constant[j];
        if (!finite_or_fail(slope, b, "a residual partial", q + 1, t)) return 1;
        Ft[row] += slope;
      }
    }
  }
  return 0;
}

// Keeps the pointer, not a copy: the list must outlive its use here. Null or an empty list
// releases all nodes.
void dae_system::hold_nodes(const std::vector<std::pair<int, double>>* held) {
  held_ = held && !held->empty() ? held : nullptr;
  held_row_.assign(held_ ? n_ : 0, false);
  if (held_)
    for (const auto& [k, value] : *held_) held_row_[k] = true;
}

void dae_system::hold_residual(const double* y, double* F) const noexcept {
  for (const auto& [k, value] : *held_) F[k] = y[k] - value;
}

// A held node's row is v(k) = x: its entries zero but the diagonal, which is
// in the pattern with the node's shunt.
void dae_system::hold_jacobian(std::span<double> values) const noexcept {
  // The pattern is stored by columns, so a row's entries are scattered and all of them are checked
  // against held_row_.
  const int* rows = pattern_.innerIndexPtr();
  for (std::size_t e = 0; e < values.size(); ++e)
    if (held_row_[rows[e]]) values[e] = 0.0;
  for (const auto& [k, value] : *held_) values[shunt_position_[k]] = 1.0;
}

// Fills g in component order. With components of 2, 0 and 1 functions, g[2] belongs to the third,
// as in switching_owner_.
int dae_system::switching(double t, const double* y, double* g) noexcept {
  int k = 0;
  for (auto& b : c_.components) {
    if (b.methods->switching_count() == 0) continue;
    load_inputs(b, t, y);
    for (double s : b.methods->evaluate_switching()) {
      if (!finite_or_fail(s, b, "a switching function", 0, t)) return 1;
      g[k++] = s;
    }
  }
  return 0;
}

// Returns whether any mode would differ at this solution. Without apply it only asks; with apply
// the new modes are written into the components and hold for later evaluations.
bool dae_system::update_modes(double t, const double* y, bool apply) noexcept {
  bool changed = false;
  for (auto& b : c_.components) {
    auto current = b.methods->modes();
    if (current.empty()) continue;
    load_inputs(b, t, y);
    auto next = b.methods->evaluate_modes();
    for (std::size_t k = 0; k < current.size(); ++k) {
      if (current[k] != next[k]) changed = true;
      if (apply) current[k] = next[k];
    }
  }
  return changed;
}

// Flattens the modes of all components in component order, the order in which set_modes() reads
// them back.
std::vector<std::int32_t> dae_system::modes() const {
  std::vector<std::int32_t> flags;
  for (const auto& b : c_.components) {
    auto m = b.methods->modes();
    flags.insert(flags.end(), m.begin(), m.end());
  }
  return flags;
}

// A list that is too short throws from at(), after the flags before that point have been set.
void dae_system::set_modes(const std::vector<std::int32_t>& flags) {
  std::size_t k = 0;
  for (auto& b : c_.components)
    for (auto& m : b.methods->modes()) m = flags.at(k++);
}

const component_binding& dae_system::switching_owner(int k) const { return *switching_owner_[k]; }

}  // namespace capfront::circuit
