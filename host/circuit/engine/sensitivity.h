// .sens OUTPUT: the DC sensitivities d OUTPUT / d value of every resistor
// (its resistance as written, its temperature law on top), V source and I
// source, at the operating point, by the adjoint of the Jacobian: one
// solve of J^T w = e for all of them.
#pragma once

#include "analysis.h"
#include "assembly.h"
#include "netlist.h"

#include <string>
#include <vector>

namespace capfront::circuit {

struct sensitivity {
  std::string element;  // "r1", "v1", named as ngspice names them
  double value = 0.0;   // output units per ohm, volt or ampere
};

// Throws solver_error when the operating point does not converge or the
// Jacobian there is singular; elaboration_error for an output the circuit lacks.
std::vector<sensitivity> run_sensitivity(dae_system& dae, const sens_analysis& a, run_statistics& stats);

// "r1 = VALUE" lines in circuit order.
std::string sensitivity_lines(const std::vector<sensitivity>& s);

}  // namespace capfront::circuit
