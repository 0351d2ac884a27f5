// .four FREQ [NHARM] OUTPUT ...: the Fourier series of a transient's output
// over its last period [tstop - 1/FREQ, tstop], as SPICE gives it:
//   v(t) = c0 + sum_k M_k sin(2 pi k FREQ t + phase_k),
// each harmonic's magnitude and phase (degrees), both normalised to the
// fundamental's, and the total harmonic distortion
//   THD = sqrt(M_2^2 + ... + M_(N-1)^2) / M_1   (in percent).
// The output is sampled on an even grid over the period (at least 200
// points, and no fewer than the table has rows there), linearly between rows.
#pragma once

#include "netlist.h"
#include "signal_table.h"

#include <string>
#include <vector>

namespace capfront::circuit {

struct harmonic {
  int number = 0;
  double frequency = 0, magnitude = 0, phase_deg = 0, normalised_magnitude = 0, normalised_phase_deg = 0;
};

struct fourier_result {
  std::string signal;
  std::vector<harmonic> harmonics;  // 0 (the mean) to NHARM - 1
  double thd_percent = 0;
  int grid = 0;
};

// Throws elaboration_error at the card's line when the run is shorter than
// one period or the table lacks the signal.
fourier_result fourier(const output::signal_table& tran, const std::string& signal, double frequency, int harmonics,
                       const source_location& where);

struct simulation_result;
// Every .four card's signals, on the netlist's first transient. Throws
// elaboration_error for a .four with no transient.
std::vector<fourier_result> fourier_cards(const netlist& n, const simulation_result& result);

// The table SPICE prints, and its CSV form (one row per harmonic).
std::string fourier_text(const fourier_result& r);
std::string fourier_csv(const std::vector<fourier_result>& results);

}  // namespace capfront::circuit
