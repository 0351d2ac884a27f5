/*
 * Turns output requests into pairs of unknown indices and reads those pairs from a solution
 * vector. probes_of resolves the names once, against the circuit, and throws where a name has no
 * match; value_of then runs per row with no lookup or check. A probe's indices are therefore valid
 * only for vectors laid out as that circuit's unknowns, and a negative index reads as zero.
 */
#include "probes.h"

#include <cmath>
#include <numbers>

namespace capfront::circuit {

namespace {

std::string at(const source_location& where) { return where.prefix(); }

int unknown_named(const circuit& c, const std::string& name) {
  for (int k = 0; k < c.size(); ++k)
    if (c.unknowns[k].name == name) return k;
  return -3;
}

}  // namespace

std::vector<probe> probes_of(const circuit& c, const std::vector<output_request>& requests) {
  std::vector<probe> probes;
  // With no requests the columns are the node voltages, whose unknown index equals the node index,
  // then the branch currents of V and E elements; inductor currents appear only on request.
  if (requests.empty()) {
    for (std::size_t k = 0; k < c.nodes.size(); ++k) probes.push_back({"v(" + c.nodes[k] + ")", static_cast<int>(k)});
    for (int k = 0; k < c.size(); ++k)
      if (c.unknowns[k].what == unknown::kind::branch_current && (c.unknowns[k].name.starts_with("i(v") || c.unknowns[k].name.starts_with("i(e")))
        probes.push_back({c.unknowns[k].name, k});
    return probes;
  }
  for (const auto& r : requests) {
    probe p{r.column, ground, ground, r.ac_form};
    switch (r.kind) {
      case output_request::quantity::v:
        // One operand leaves minus at ground, so v(a) is y[a] - 0, while v(a,b) is y[a] - y[b].
        for (std::size_t k = 0; k < r.operands.size(); ++k) {
          const int node = c.node(r.operands[k]);
          if (node == -3) throw elaboration_error(at(r.where) + r.column + ": no node " + r.operands[k] + " in the circuit");
          (k == 0 ? p.plus : p.minus) = node;
        }
        break;
      case output_request::quantity::i:
        p.plus = unknown_named(c, "i(" + r.operands.at(0) + ")");
        if (p.plus < 0)
          throw elaboration_error(at(r.where) + r.column + ": " + r.operands[0] +
                                  " is no voltage source, inductor or E source of the circuit");
        break;
      case output_request::quantity::element_variable:
        p.plus = unknown_named(c, r.column);
        if (p.plus < 0) {
          // Collects what the instance does have, so the message can tell a wrong variable from an
          // unknown instance.
          std::string known;
          for (const auto& u : c.unknowns)
            if (u.what == unknown::kind::element_variable && u.name.starts_with(r.operands.at(0) + "."))
              known += (known.empty() ? "" : ", ") + u.name;
          throw elaboration_error(at(r.where) + r.column + " is no element variable of the circuit" +
                                  (known.empty() ? " (no component instance " + r.operands[0] + ")"
                                                 : "; " + r.operands[0] + " has " + known));
        }
        break;
    }
    probes.push_back(p);
  }
  return probes;
}

double value_of(const probe& p, const Eigen::VectorXd& y) {
  return (p.plus >= 0 ? y[p.plus] : 0.0) - (p.minus >= 0 ? y[p.minus] : 0.0);
}

std::complex<double> value_of(const probe& p, const Eigen::VectorXcd& x) {
  const std::complex<double> v = (p.plus >= 0 ? x[p.plus] : 0.0) - (p.minus >= 0 ? x[p.minus] : 0.0);
  switch (p.ac_form) {
    case 'm': return std::abs(v);
    case 'p': return std::arg(v);  // radians, as ngspice gives vp()
    case 'r': return v.real();
    case 'i': return v.imag();
    // A magnitude of 10 gives 20 dB; a magnitude of 0 gives minus infinity.
    case 'd': return 20.0 * std::log10(std::abs(v));
    default: return v;
  }
}

}  // namespace capfront::circuit
