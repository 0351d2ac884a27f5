// .noise: the noise of the circuit linearised at its operating point, at the
// output v(out[,ref]) and referred to an input source. Sources: each noisy
// resistor's thermal current 4kT/R, and each component's thermal currents
// at its terminals, 4kT Re Y(jw) (the fluctuation-dissipation theorem in
// Twiss's form for a multi-port), Y its terminal admittance with its
// internal unknowns eliminated (a Schur complement at each frequency). A
// component whose Re Y is not positive semi-definite somewhere in the band
// (an active one) is left out and named in a note.
#pragma once

#include "analysis.h"
#include "assembly.h"
#include "netlist.h"

#include <string>
#include <vector>

namespace capfront::circuit {

inline constexpr double boltzmann = 1.380649e-23;  // J/K

struct noise_share {
  std::string name;              // "r1", "n1"
  std::vector<double> density;   // its output noise density squared, V^2/Hz, per frequency
  double total = 0.0;            // integrated over the band, V^2
};

struct noise_result {
  std::vector<double> frequency;
  std::vector<double> onoise, inoise;  // V/sqrt(Hz); the source's unit/sqrt(Hz)
  std::vector<noise_share> shares;     // in circuit order
  double onoise_total = 0.0, inoise_total = 0.0;  // V; the source's unit
  std::string input_unit;              // "V" or "A"
  std::vector<std::string> notes;
};

// Throws solver_error (a singular circuit, a gain of 0 to the output) or
// elaboration_error (a source or node the circuit lacks).
noise_result run_noise(dae_system& dae, const noise_analysis& a, run_statistics& stats);

// The integral of a density given at increasing frequencies, each interval
// taken as the power law through its two ends (exact for a constant, 1/f or
// 1/f^2 density; ngspice integrates between its points as such too).
double integrate_density(const std::vector<double>& f, const std::vector<double>& s);

// "onoise_total = V" and "inoise_total = ..." lines, then each source's
// share of onoise_total^2, largest first: the first ten, then the rest summed.
std::string noise_lines(const noise_result& r);

}  // namespace capfront::circuit
