/*
 * Computes a circuit's output noise and input-referred noise over a frequency band. The circuit is
 * linearised once; at each frequency one solve gives the gain from the source, and a solve with
 * the transposed matrix gives the output's response to a current into any row, so that one
 * solution serves all noise sources. Each source's density goes into its own share, and the shares
 * are summed and integrated after the loop. Shares are matched to sources by position alone: noisy
 * resistors first, then components.
 */
#include "noise.h"

#include "output_file.h"
#include "small_signal.h"

#include <Eigen/Dense>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <set>

namespace capfront::circuit {
namespace {

using complex_matrix = Eigen::MatrixXcd;
using complex_vector = Eigen::VectorXcd;

// One component's ports (node unknowns) and its own unknowns and rows.
struct component_ports {
  const component_binding* b;
  std::vector<int> ports;  // node unknowns
  int first = 0, count = 0;
  bool left_out = false;
};

// Collects the nodes that a component touches: those with a nonzero entry of g in its own rows,
// and the ends of its branches. The set drops duplicates and sorts them, and ground, which has no
// unknown, is left out. The same first and count later select columns as well as rows, so a
// component's own unknowns must sit at the indices of its rows.
component_ports ports_of(const component_binding& b, const complex_matrix& g, int node_count) {
  component_ports p{&b, {}, b.first_row,
                    b.methods->equation_count() + static_cast<int>(b.branches.size() + b.controls.size()), false};
  std::set<int> nodes;
  for (int r = p.first; r < p.first + p.count; ++r)
    for (int col = 0; col < node_count; ++col)
      if (g(r, col) != 0.0) nodes.insert(col);
  for (const auto& br : b.branches)
    for (int k : {br.p, br.n})
      if (k >= 0) nodes.insert(k);
  p.ports.assign(nodes.begin(), nodes.end());
  return p;
}

// Y = -A_PI A_II^-1 A_IP: the currents the component draws from its ports
// (KCL rows count currents leaving a node) per volt at them.
std::optional<complex_matrix> terminal_admittance(const component_ports& p, const complex_matrix& a) {
  // Eliminates the internal unknowns: x_I = -A_II^-1 A_IP v, and the port currents are A_PI x_I.
  // For a single row v - 50 i = 0, A_II is -50 and both couplings are 1, so Y = 0.02 S.
  const int m = static_cast<int>(p.ports.size());
  complex_matrix a_ii = a.block(p.first, p.first, p.count, p.count);
  complex_matrix a_ip(p.count, m), a_pi = complex_matrix::Zero(m, p.count);
  for (int k = 0; k < m; ++k) a_ip.col(k) = a.block(p.first, p.ports[k], p.count, 1);
  // The search must succeed, because its result is used as a row index; ports_of() ensures that by
  // adding both ends of every branch.
  const auto port = [&](int node) { return static_cast<int>(std::find(p.ports.begin(), p.ports.end(), node) - p.ports.begin()); };
  for (const auto& br : p.b->branches) {
    // A branch current leaves node p and enters node n, hence the opposite signs.
    if (br.p >= 0) a_pi(port(br.p), br.through - p.first) += 1.0;
    if (br.n >= 0) a_pi(port(br.n), br.through - p.first) -= 1.0;
  }
  Eigen::FullPivLU<complex_matrix> lu(a_ii);
  // An empty result tells the caller that the component's own equations have no unique solution at
  // this frequency.
  if (!lu.isInvertible()) return std::nullopt;
  return complex_matrix(-a_pi * lu.solve(a_ip));
}

double kelvin(double celsius) { return celsius + kelvin_at_zero_celsius; }

// The right-hand side of a unit AC input at the source, as .ac makes it.
complex_vector unit_input(const circuit& c, const noise_analysis& a, const char*& unit) {
  // `unit` must be null on entry, as it doubles as the sign that the source was found.
  complex_vector b = complex_vector::Zero(c.size());
  for (const auto& v : c.voltage_sources)
    if (v.name == a.source) b[v.current] = 1.0, unit = "V";
  for (const auto& i : c.current_sources)
    if (i.name == a.source) {
      // KCL rows count currents leaving a node, so the source's unit current out of p moves to the
      // right-hand side as -1.
      if (i.p >= 0) b[i.p] -= 1.0;
      if (i.n >= 0) b[i.n] += 1.0;
      unit = "A";
    }
  if (!unit) throw elaboration_error(".noise: " + a.source + " is no independent V or I source of the circuit");
  return b;
}

}  // namespace

double integrate_density(const std::vector<double>& f, const std::vector<double>& s) {
  double sum = 0.0;
  for (std::size_t k = 0; k + 1 < f.size(); ++k) {
    const double f1 = f[k], f2 = f[k + 1], s1 = s[k], s2 = s[k + 1];
    // A power law needs positive ends and a positive lower frequency; other intervals fall back to
    // the trapezoid rule.
    if (!(s1 > 0.0) || !(s2 > 0.0) || f1 <= 0.0) {
      sum += 0.5 * (s1 + s2) * (f2 - f1);
      continue;
    }
    // From f = 1 to 10 with s falling from 4 to 0.04 the exponent is -2, and the interval adds 4 /
    // (-1) * (0.1 - 1) = 3.6.
    const double ratio = f2 / f1, exponent = std::log(s2 / s1) / std::log(ratio);
    // At exponent -1 the general formula divides by zero, and its limit is the logarithm.
    if (std::abs(exponent + 1.0) < 1e-10) sum += s1 * f1 * std::log(ratio);
    else sum += s1 * f1 / (exponent + 1.0) * (std::pow(ratio, exponent + 1.0) - 1.0);
  }
  return sum;
}

noise_result run_noise(dae_system& dae, const noise_analysis& a, run_statistics& stats) {
  const circuit& c = dae.model();
  noise_result r;
  const char* unit = nullptr;
  const complex_vector input = unit_input(c, a, unit);
  r.input_unit = unit;
  int out = c.node(a.output[0]), ref = a.output.size() > 1 ? c.node(a.output[1]) : ground;
  // Node lookups give -3 for an unknown name; ground is negative too but is a valid output end.
  for (int k : {out, ref})
    if (k == -3) throw elaboration_error(".noise: the circuit has no node " + a.column);
  const auto lin = linearise_dense(dae, stats, "noise");
  const int n = dae.size();
  complex_vector e = complex_vector::Zero(n);
  if (out >= 0) e[out] += 1.0;
  if (ref >= 0) e[ref] -= 1.0;

  std::vector<component_ports> components;
  for (const auto& b : c.components) components.push_back(ports_of(b, lin.g, static_cast<int>(c.nodes.size())));
  for (const auto& res : c.resistors)
    if (res.law.noisy) {
      // A negative resistor still gets a share, which stays at zero, so that the positions match
      // the loop over frequencies.
      r.shares.push_back({res.name, {}, 0.0});
      if (!(res.conductance > 0.0))
        r.notes.push_back(fmt::format("{} is left out of the noise: its resistance is negative", res.name));
    }
  const std::size_t first_component = r.shares.size();
  for (const auto& p : components) r.shares.push_back({p.b->name, {}, 0.0});

  r.frequency = ac_frequencies(a.band);
  std::vector<double> gains;
  for (double f : r.frequency) {
    const std::complex<double> jw(0.0, 2.0 * std::numbers::pi * f);
    const complex_matrix m = lin.g + jw * lin.c;
    Eigen::PartialPivLU<complex_matrix> lu(m);
    const complex_vector x = lu.solve(input);
    // The output's sensitivity to a current injected into each row: A^T w = e.
    const complex_vector w = Eigen::PartialPivLU<complex_matrix>(m.transpose()).solve(e);
    // PartialPivLU does not report a singular matrix, so it is recognised by values that are not
    // finite.
    if (!x.allFinite() || !w.allFinite()) throw solver_error(fmt::format("noise: the circuit is singular at {} Hz", f));
    const auto z = [&](int k) { return k >= 0 ? w[k] : std::complex<double>(0.0); };
    const double gain = std::abs((out >= 0 ? x[out] : 0.0) - (ref >= 0 ? x[ref] : 0.0));
    // The gain divides the output noise below, so zero cannot be accepted.
    if (!(gain > 0.0)) throw solver_error(fmt::format("noise: {} does not reach {} at {} Hz (the gain is 0)", a.source, a.column, f));
    gains.push_back(gain);
    std::size_t s = 0;
    for (const auto& res : c.resistors) {
      if (!res.law.noisy) continue;
      // A temperature given for the resistor itself wins over the circuit's temperature plus
      // dtemp.
      const double t = kelvin(res.law.temp.value_or(c.celsius + res.law.dtemp));
      // A negative resistance is active: no thermal noise (it is named in a note).
      const double density = res.conductance > 0.0
                                 ? 4.0 * boltzmann * t * res.conductance * std::norm(z(res.p) - z(res.n))
                                 : 0.0;
      // For a lone 1 kOhm resistor from the output to ground at 300 K, z is 1000 and the density
      // is 4kT * 1e-3 * 1e6 = 1.66e-17 V^2/Hz.
      r.shares[s++].density.push_back(density);
    }
    for (std::size_t k = 0; k < components.size(); ++k, ++s) {
      auto& p = components[k];
      double density = 0.0;
      if (!p.left_out) {
        const auto y = terminal_admittance(p, m);
        if (!y) {
          p.left_out = true;
          r.notes.push_back(fmt::format("{} is left out of the noise: its own equations are singular at {} Hz",
                                        p.b->name, f));
        } else {
          // The Hermitian part of Y; for a reciprocal component, whose Y is symmetric, this equals
          // the entrywise real part.
          const complex_matrix h = 0.5 * (*y + y->adjoint());
          const Eigen::SelfAdjointEigenSolver<complex_matrix> eig(h, Eigen::EigenvaluesOnly);
          const double largest = eig.eigenvalues().cwiseAbs().maxCoeff();
          // The bound is relative to the largest eigenvalue, so that rounding around zero does not
          // rule out a lossless or passive component.
          if (eig.eigenvalues().minCoeff() < -1e-9 * largest) {
            p.left_out = true;
            r.notes.push_back(fmt::format("{} is left out of the noise: its admittance is not passive (Re Y has the "
                                          "eigenvalue {:.6g} S at {} Hz)", p.b->name, eig.eigenvalues().minCoeff(), f));
          } else {
            complex_vector zp(p.ports.size());
            for (std::size_t j = 0; j < p.ports.size(); ++j) zp[static_cast<Eigen::Index>(j)] = z(p.ports[j]);
            // The port currents are correlated, so the density is the full quadratic form z^T H z*
            // and not a sum over ports. It is real for a Hermitian H; max() removes a tiny
            // negative value that the tolerance above let through.
            density = 4.0 * boltzmann * kelvin(c.celsius) * std::max(0.0, (zp.transpose() * h * zp.conjugate())(0).real());
          }
        }
      }
      // Pushed even when zero, because every share needs one density per frequency for the sums
      // below.
      r.shares[s].density.push_back(density);
    }
  }
  // A component left out at one frequency is left out at all.
  for (std::size_t k = 0; k < components.size(); ++k)
    if (components[k].left_out) std::fill(r.shares[first_component + k].density.begin(), r.shares[first_component + k].density.end(), 0.0);
  // Summed only after the shares of left-out components are cleared, so they add nothing at any
  // frequency.
  std::vector<double> total(r.frequency.size(), 0.0), input2(r.frequency.size());
  for (const auto& s : r.shares)
    for (std::size_t k = 0; k < total.size(); ++k) total[k] += s.density[k];
  for (std::size_t k = 0; k < total.size(); ++k) {
    r.onoise.push_back(std::sqrt(total[k]));
    r.inoise.push_back(r.onoise[k] / gains[k]);
    // Squared and integrated on its own: the gain varies over the band, so inoise_total does not
    // follow from onoise_total by one division.
    input2[k] = total[k] / (gains[k] * gains[k]);
  }
  for (auto& s : r.shares) s.total = integrate_density(r.frequency, s.density);
  r.onoise_total = std::sqrt(integrate_density(r.frequency, total));
  r.inoise_total = std::sqrt(integrate_density(r.frequency, input2));
  return r;
}

std::string noise_lines(const noise_result& r) {
  std::string text = fmt::format("onoise_total = {}\ninoise_total = {}\n", output::number_text(r.onoise_total),
                                 output::number_text(r.inoise_total));
  std::vector<const noise_share*> sorted;
  for (const auto& s : r.shares) sorted.push_back(&s);
  // Stable, so that equal shares keep circuit order. The pointers refer into r.shares, which is
  // not copied.
  std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->total > b->total; });
  // Percentages refer to the integral of the summed density. Power-law interpolation of a sum
  // differs from the sum of interpolations, so they need not add up to exactly 100.
  const double all = r.onoise_total * r.onoise_total;
  const auto line = [&](const std::string& name, double v2) {
    return fmt::format("  {:<16} {:>12.6g} V^2 {:>8.3f} %\n", name, v2, all > 0.0 ? 100.0 * v2 / all : 0.0);
  };
  text += "noise sources (share of onoise_total^2):\n";
  double rest = 0.0;
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    if (k < 10) text += line(sorted[k]->name, sorted[k]->total);
    else rest += sorted[k]->total;
  }
  if (sorted.size() > 10) text += line(fmt::format("({} more)", sorted.size() - 10), rest);
  return text;
}

}  // namespace capfront::circuit
