// The pn-junction laws of pn_junction.h as jets of the junction voltage, for
// the devices whose currents and charges are differentiated through them.
#pragma once

#include "jet.h"
#include "pn_junction.h"

namespace capfront::circuit {

// is (exp(v / nvt) - 1) + gmin v: the junction's current with its shunt,
// the exponent limited as pn::limited_exp limits it.
template <int N>
jet<N> shunted_junction(const jet<N>& v, double is, double nvt, double gmin) {
  const auto e = pn::limited_exp(v.v / nvt);
  return apply(v, is * (e.value - 1.0) + gmin * v.v, is * e.slope / nvt + gmin, is * e.curvature / (nvt * nvt));
}

// The junction's depletion charge, continued along its tangent beyond fc vj.
template <int N>
jet<N> depletion(const jet<N>& v, double cj, double vj, double m, double fc) {
  const auto d = pn::depletion_charge(v.v, cj, vj, m, fc);
  return apply(v, d.charge, d.capacitance, d.slope);
}

}  // namespace capfront::circuit
