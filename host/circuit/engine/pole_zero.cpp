#include "pole_zero.h"

#include "output_file.h"
#include "small_signal.h"

#include <Eigen/Eigenvalues>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace capfront::circuit {
namespace {

using real_matrix = Eigen::MatrixXd;

int port_node(const circuit& c, const std::string& name) {
  const int k = c.node(name);
  if (k == -3) throw elaboration_error(".pz: the circuit has no node " + name);
  return k;
}

void add(real_matrix& m, int row, int col, double value) {
  if (row >= 0 && col >= 0) m(row, col) += value;
}

// A pencil a + s b singular for every s: rank-deficient at two unrelated s.
bool singular_pencil(const real_matrix& a, const real_matrix& b, double rho) {
  for (double s : {0.7316 * rho, -2.2139 * rho}) {
    Eigen::FullPivLU<real_matrix> lu(a + s * b);
    lu.setThreshold(1e-12);
    if (lu.isInvertible()) return false;
  }
  return true;
}

// The finite eigenvalues s of (a + s b) v = 0. Throws for a singular pencil.
std::vector<std::complex<double>> finite_eigenvalues(const real_matrix& a, const real_matrix& b, const char* what) {
  const double scale_a = a.cwiseAbs().maxCoeff(), scale_b = b.cwiseAbs().maxCoeff();
  const double rho = scale_b > 0.0 ? scale_a / scale_b : 1.0;  // the pencil's own frequency scale
  if (singular_pencil(a, b, rho))
    throw solver_error(fmt::format(".pz: the pencil of the {} is singular: the transfer is not determined (is a "
                                   "port left floating?)", what));
  std::vector<std::complex<double>> out;
  if (scale_b == 0.0) return out;  // no capacitor or inductor: nothing finite
  Eigen::GeneralizedEigenSolver<real_matrix> solver(a, -b, false);
  if (solver.info() != Eigen::Success) throw solver_error(fmt::format(".pz: the {} did not converge", what));
  for (Eigen::Index k = 0; k < solver.alphas().size(); ++k) {
    const std::complex<double> alpha = solver.alphas()[k];
    const double beta = solver.betas()[k];
    // An infinite eigenvalue comes out as about 1/eps of the scale, or beta 0.
    if (!(std::abs(beta) * 1e11 * rho > std::abs(alpha))) continue;
    out.push_back(alpha / beta);
  }
  std::sort(out.begin(), out.end(), [](auto x, auto y) { return x.real() != y.real() ? x.real() < y.real() : x.imag() < y.imag(); });
  return out;
}

}  // namespace

pole_zero_result run_pole_zero(dae_system& dae, const pz_analysis& a, run_statistics& stats) {
  const circuit& c = dae.model();
  const int in_p = port_node(c, a.in_p), in_n = port_node(c, a.in_n);
  const int out_p = port_node(c, a.out_p), out_n = port_node(c, a.out_n);
  const auto lin = linearise_dense(dae, stats, "pz");
  const int n = dae.size();
  // The V source across the input, if any: the input voltage drives its row.
  int source_row = -1;
  if (a.voltage_input)
    for (const auto& v : c.voltage_sources)
      if ((v.p == in_p && v.n == in_n) || (v.p == in_n && v.n == in_p)) source_row = v.current;
  const int extra = a.voltage_input && source_row < 0 ? 1 : 0;  // a test source's branch current
  const int m = n + extra;
  // One more unknown (the input u) and one more row (the output is zero) for the zeros.
  real_matrix g = real_matrix::Zero(m + 1, m + 1), cap = real_matrix::Zero(m + 1, m + 1);
  g.topLeftCorner(n, n) = lin.g.real();
  cap.topLeftCorner(n, n) = lin.c.real();
  if (extra) {
    source_row = n;
    add(g, in_p, n, 1.0);
    add(g, in_n, n, -1.0);
    add(g, n, in_p, 1.0);
    add(g, n, in_n, -1.0);
  }
  pole_zero_result r;
  r.poles_asked = a.poles;
  r.zeros_asked = a.zeros;
  if (a.poles) r.poles = finite_eigenvalues(g.topLeftCorner(m, m), cap.topLeftCorner(m, m), "poles' circuit");
  if (a.zeros) {
    const int u = m, output = m;
    if (a.voltage_input) {
      add(g, source_row, u, -1.0);
    } else {
      add(g, in_p, u, -1.0);  // u enters in+ (KCL rows count currents leaving)
      add(g, in_n, u, 1.0);
    }
    add(g, output, out_p, 1.0);
    add(g, output, out_n, -1.0);
    r.zeros = finite_eigenvalues(g, cap, "zeros' circuit");
  }
  return r;
}

std::string pole_zero_lines(const pole_zero_result& r) {
  std::string text;
  const auto lines = [&](const char* what, const std::vector<std::complex<double>>& values) {
    for (std::size_t k = 0; k < values.size(); ++k)
      text += fmt::format("{}({}) = {}, {}\n", what, k + 1, output::number_text(values[k].real()),
                          output::number_text(values[k].imag() + 0.0));
  };
  lines("pole", r.poles);
  lines("zero", r.zeros);
  if (r.poles_asked && r.poles.empty()) text += "poles: none finite\n";
  if (r.zeros_asked && r.zeros.empty()) text += "zeros: none finite\n";
  return text;
}

}  // namespace capfront::circuit
