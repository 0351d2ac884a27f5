// The DAE of a circuit as the solvers see it:
//   F(t, y, y') = M y' + K y + b(t) + r(t, y, y') = 0
// with M and K the constant linear stamps (built-in elements, F and H, the
// branch rows of behavioural voltage sources, the components' linear
// equations, their terminal and control relations), b(t) the independent
// sources, and r the components' nonlinear equations and the behavioural
// sources' expressions, with their partials. Callbacks return status codes:
// they never throw.
//
// How an entry gets into the Jacobian J = dF/dy + cj dF/dy' (one pattern,
// known before any solve, compressed by column):
// - a linear element stamps in stamp_linear() with add()/branch() into M or
//   K, which are gathered as triplets and compressed once;
// - a nonlinear element declares at construction where it writes, a
//   nonlinear_stamp of (row, unknown) pairs, and its Jacobian pass then adds
//   one value per pair in the same order (component_values; a behavioural
//   source's pattern() and jacobian()). The pattern is the
//   union of M, K, the node diagonals (the gmin shunt) and every declared
//   pair, so a new element kind gets into the sparse pattern by declaring its
//   pairs; nothing else changes.
// The dense Jacobian is the same values scattered into a dense matrix.
#pragma once

#include "circuit.h"

#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace capfront::circuit {

using sparse_matrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

// Where a nonlinear element writes in the Jacobian, in the order its value
// pass produces the values; `position` is filled by dae_system.
struct nonlinear_stamp {
  std::vector<std::pair<int, int>> where;  // (row, unknown), unknowns >= 0 only
  std::vector<int> position;               // index into the pattern's values
};

class dae_system {
 public:
  explicit dae_system(circuit& c);

  int size() const { return n_; }
  const circuit& model() const { return c_; }
  const sparse_matrix& derivative_matrix() const { return M_; }
  const sparse_matrix& linear_matrix() const { return K_; }
  // Every entry the Jacobian can have (values zero), compressed by column.
  const sparse_matrix& pattern() const { return pattern_; }
  int nonzeros() const { return static_cast<int>(pattern_.nonZeros()); }
  // KLU rather than dense LU: `.options solver=`, else by the circuit's size.
  bool sparse() const { return sparse_; }

  // Homotopies of the operating point: a conductance from every node to
  // ground, and a factor on every independent source.
  double node_shunt = 0.0;
  double source_factor = 1.0;
  // .op, .dc and .ac take every source at its DC value; a transient at its
  // waveform's value.
  bool dc_values = false;
  // The span of the analysis in seconds: what "a tiny step" is measured by.
  double time_scale = 1.0;
  // While set, node k's current balance is v(k) - x = 0 for each (k, x) in
  // `held` (.ic without uic holds its nodes through the transient's
  // operating point); null releases them. The vector must outlive the hold.
  void hold_nodes(const std::vector<std::pair<int, double>>* held);

  // Each returns 0, or 1 with error() naming the instance, the equation and
  // the time of a value that is NaN or infinite.
  int residual(double t, const double* y, const double* yp, double* F) noexcept;
  // J = dF/dy + cj dF/dy' at (y, y'); a null yp stands for y' = 0. The
  // values go in the order of pattern()'s entries.
  int jacobian(double t, const double* y, const double* yp, double cj, std::span<double> values) noexcept;
  // dF/dy' alone at y (M and the components' varying coefficients), in the
  // pattern's order: what the AC analysis multiplies by j omega.
  int derivative_jacobian(double t, const double* y, std::span<double> values) noexcept;
  // The same as a dense matrix (small circuits, diagnostics).
  int jacobian(double t, const double* y, const double* yp, double cj, Eigen::Ref<Eigen::MatrixXd> J) noexcept;
  // dF/dt with y and y' held (the sources' slopes).
  int time_derivative(double t, const double* y, double* Ft) noexcept;
  // The switching functions of every instance, in instance order.
  int switching(double t, const double* y, double* g) noexcept;
  int switching_count() const { return switching_count_; }

  // The mode flags each instance's group slot 1 gives for state y; sets
  // them when `apply`. Returns whether any flag differs from the current.
  bool update_modes(double t, const double* y, bool apply) noexcept;
  // Every instance's mode flags, in instance order, to keep and put back.
  std::vector<std::int32_t> modes() const;
  void set_modes(const std::vector<std::int32_t>& flags);
  // The instance whose switching function is number `k`.
  const component_binding& switching_owner(int k) const;

  // Rows without derivatives (M's row zero, no varying coefficients):
  // differentiating them gives the derivatives.
  const std::vector<bool>& algebraic_rows() const { return algebraic_; }
  // Unknowns whose derivative appears: IDA's differential components.
  const std::vector<bool>& differential_unknowns() const { return differential_; }

  const std::string& error() const { return error_; }

 private:
  void stamp_linear(std::vector<Eigen::Triplet<double>>& m, std::vector<Eigen::Triplet<double>>& k);
  void build_pattern();
  int position_of(int row, int col) const;
  void load_inputs(component_binding& b, double t, const double* y) noexcept;
  bool finite_or_fail(double x, const component_binding& b, const char* what, int equation, double t) noexcept;
  void add_sources(double t, double* F, double scale) noexcept;
  void hold_residual(const double* y, double* F) const noexcept;
  void hold_jacobian(std::span<double> values) const noexcept;
  int component_values(component_binding& b, const nonlinear_stamp& s, double t, const double* y, const double* yp,
                       double cj, bool rates_only, double* values) noexcept;

  circuit& c_;
  int n_;
  sparse_matrix M_, K_, pattern_;
  std::vector<int> m_position_, k_position_, shunt_position_;  // each entry's place in pattern_
  std::vector<nonlinear_stamp> component_stamps_;              // one per component, in order
  std::vector<nonlinear_stamp> behavioural_stamps_;            // one per behavioural source, in order
  std::vector<int> nonlinear_components_;                      // those with residual or varying equations
  std::vector<std::pair<int, double>> time_constants_, time_rates_;  // linear equations' time terms
  std::vector<double> dense_values_;                           // the dense entry point's scratch
  bool sparse_ = false;
  const std::vector<std::pair<int, double>>* held_ = nullptr;  // nodes held at values, or null
  std::vector<bool> held_row_;
  std::vector<bool> algebraic_, differential_;
  int switching_count_ = 0;
  std::vector<const component_binding*> switching_owner_;
  std::string error_;
};

}  // namespace capfront::circuit
