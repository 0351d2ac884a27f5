// .tf OUTPUT INPUT: at the operating point, the small-signal gain from the
// source INPUT to the voltage OUTPUT, the resistance INPUT sees and the
// resistance at OUTPUT, from the DC Jacobian (the circuit linearised there).
#pragma once

#include "assembly.h"
#include "netlist.h"

#include <Eigen/Dense>

#include <string>
#include <utility>
#include <vector>

namespace capfront::circuit {

// NAME = VALUE pairs as ngspice names them: transfer_function,
// output_impedance_at_v(out), vin#input_impedance. `y` is the operating
// point. Throws elaboration_error for a source or node the circuit lacks,
// solver_error for a singular Jacobian.
std::vector<std::pair<std::string, double>> transfer_function(dae_system& dae, const Eigen::VectorXd& y,
                                                              const tf_analysis& tf, const source_location& where);

}  // namespace capfront::circuit
