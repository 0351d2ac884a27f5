/*
 * Builds the state matrix S and the energy weights of the states from the circuit's elements.
 * States are first indexed by their exact terms, then capacitors and inductors claim theirs,
 * mutuals couple the claimed inductors, and whatever is left unclaimed gets a weight from the size
 * of M's columns.
 */
#include "state_energy.h"

#include <cmath>
#include <map>
#include <vector>

namespace capfront::circuit {

state_rows states_of(const circuit& c, const sparse_matrix& M) {
  const int ns = static_cast<int>(c.states.size()), n = c.size();
  std::vector<Eigen::Triplet<double>> s, w;
  std::map<std::vector<std::pair<int, double>>, std::vector<int>> by_terms;
  // Filled from the last state down, so that pop_back hands out the lowest index first: two
  // parallel capacitors with equal terms get their states in order.
  for (int k = ns - 1; k >= 0; --k) by_terms[c.states[k].terms].push_back(k);
  std::vector<bool> weighed(ns, false);
  const auto take = [&](const std::vector<std::pair<int, double>>& terms) {
    auto found = by_terms.find(terms);
    if (found == by_terms.end() || found->second.empty()) return -1;
    const int k = found->second.back();
    found->second.pop_back();
    weighed[k] = true;
    return k;
  };
  for (const auto& cap : c.capacitors)
    if (const int k = take({{cap.p, 1.0}, {cap.n, -1.0}}); k >= 0) w.emplace_back(k, k, cap.capacitance);
  std::vector<int> of_inductor;
  for (const auto& l : c.inductors) {
    // A -1 is stored too, keeping this list aligned with c.inductors for the indices m.a and m.b.
    of_inductor.push_back(take({{l.current, 1.0}}));
    if (of_inductor.back() >= 0) w.emplace_back(of_inductor.back(), of_inductor.back(), l.inductance);
  }
  for (const auto& m : c.mutuals)
    if (const int a = of_inductor[m.a], b = of_inductor[m.b]; a >= 0 && b >= 0) {
      // Entered on both sides of the diagonal to keep the energy form symmetric.
      w.emplace_back(a, b, m.m);
      w.emplace_back(b, a, m.m);
    }
  Eigen::VectorXd column_peak = Eigen::VectorXd::Zero(n);
  for (int j = 0; j < n; ++j)
    for (sparse_matrix::InnerIterator it(M, j); it; ++it) column_peak[j] = std::max(column_peak[j], std::abs(it.value()));
  for (int k = 0; k < ns; ++k) {
    double rate = 0.0, coefficient = 0.0;
    for (const auto& [u, a] : c.states[k].terms)
      if (u >= 0) {
        s.emplace_back(k, u, a);
        rate = std::max(rate, column_peak[u]);
        coefficient = std::max(coefficient, std::abs(a));
      }
    // With a column peak of 2e-6 and a coefficient of 2 the weight is 2e-6 / 4 = 5e-7; where M has
    // nothing on the unknowns it is 1.
    if (!weighed[k] && coefficient > 0.0) w.emplace_back(k, k, rate > 0.0 ? rate / (coefficient * coefficient) : 1.0);
  }
  state_rows r{sparse_matrix(ns, n), sparse_matrix(ns, ns)};
  r.S.setFromTriplets(s.begin(), s.end());
  r.energy.setFromTriplets(w.begin(), w.end());
  return r;
}

}  // namespace capfront::circuit
