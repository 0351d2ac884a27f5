// .tf OUTPUT INPUT: at the operating point, the small-signal gain from the
// source INPUT to the voltage OUTPUT, the resistance INPUT sees and the
// resistance at OUTPUT, from the DC Jacobian (the circuit linearised there).
#pragma once

#include "assembly.h"
#include "netlist.h"
#include "signal_table.h"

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

// What a rawfile or MAT-file of .tf holds, from the table of its printed
// values: one point and no scale, as ngspice writes it, the gain where
// another table has x, then the input and the output resistance. In a
// rawfile (`rawfile_names`) under ngspice's names, each a voltage:
// v(Transfer_function), v(SRC#Input_impedance), v(output_impedance_at_V(OUT));
// else as printed.
output::signal_table transfer_function_file(const output::signal_table& printed, const tf_analysis& tf,
                                            bool rawfile_names);

}  // namespace capfront::circuit
