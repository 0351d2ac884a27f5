// Measurements over a logged signal table, written as SPICE's `.meas` cards:
//   .meas tran NAME FIND sig AT=x
//   .meas op   NAME FIND sig                       (a one-row table)
//   .meas tran NAME FIND sig WHEN sig2=value [RISE=n|FALL=n|CROSS=n]
//   .meas tran NAME WHEN sig=value [RISE=n|FALL=n|CROSS=n]
//   .meas tran NAME MIN|MAX|PP|AVG|RMS sig [FROM=x1] [TO=x2]
//   .meas tran NAME PHASOR sig FREQ=f [FROM=x1] [TO=x2]
// Keywords in any case; n counts from 1 or is LAST; the default is CROSS=1.
//
// The x column may run up or down (a DC sweep from 5 V to 0 V) but must be
// monotone. An event time holds two rows with the same x: FIND AT that x
// picks the later row (the value just after the event); a window that ends
// there holds both.
//
// AVG and RMS are integrals over the window by the trapezoidal rule over the
// rows, the window's ends interpolated linearly. PHASOR fits
// a*cos(2*pi*f*x) + b*sin(2*pi*f*x) + c to the rows inside the window by
// least squares and gives the magnitude hypot(a, b) and the phase in degrees
// of M*cos(2*pi*f*x + phase), x counted from 0 (not from the window's start).
// It prints as two values, NAME.mag and NAME.phase.
#pragma once

#include "parsing.h"
#include "signal_table.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace capfront::analysis {

enum class analysis_kind { tran, ac, dc, op };
enum class measure_kind { find, when, min, max, pp, avg, rms, phasor };
enum class crossing_kind { rise, fall, cross };

// Which crossing of `level` WHEN looks for: the count-th of its kind (from
// 1), or the last one when count is 0.
struct crossing {
  std::string signal;
  double level = 0.0;
  crossing_kind kind = crossing_kind::cross;
  int count = 1;
};

struct measurement_spec {
  analysis_kind analysis = analysis_kind::tran;
  std::string name;
  measure_kind kind = measure_kind::find;
  std::string signal;             // measured signal (WHEN: the crossing's signal)
  std::optional<double> at;       // FIND ... AT=
  std::optional<crossing> when;   // WHEN, and FIND ... WHEN
  std::optional<double> from, to; // the window; a missing end is the run's end
  double frequency = 0.0;         // PHASOR
};

// Parses a card `.meas tran NAME ...` (the leading `.meas` or `.measure`
// may be left out). The error names the measurement and the word at fault.
parsed<measurement_spec> parse_measurement(std::string_view text, const number_reader& number);

// The names the values of a measurement print under: NAME, or NAME.mag and
// NAME.phase for PHASOR.
std::vector<std::string> result_names(const measurement_spec& spec);

// What the values of result_names are in: the measured signal's unit for
// FIND, MIN, MAX, PP, AVG, RMS and a PHASOR's magnitude, degrees for its
// phase, the x column's unit for WHEN; "" where that is not known.
// `signal_unit` gives a signal's unit by its name, `x_unit` the x column's.
std::vector<std::string> result_units(const measurement_spec& spec, std::string_view x_unit,
                                      const std::function<std::string(std::string_view)>& signal_unit);

struct measurement_result {
  std::vector<double> values;  // one per result name; empty when failed
  std::string failure;         // why it failed, e.g. "v(out) never crosses 0.5"
  bool ok() const { return failure.empty(); }
};

// Evaluates a measurement over a table. A signal is found by its exact name,
// else by its name in any case; a complex column is refused (the caller
// chooses magnitude, phase, real or imaginary part and gives that column).
measurement_result measure(const measurement_spec& spec, const output::signal_table& table);

// The lines a tool prints: "NAME = VALUE" with 17 significant digits, or
// "NAME = FAILED (reason)", one per result name, each ending in a newline.
std::string result_lines(const measurement_spec& spec, const measurement_result& result);

}  // namespace capfront::analysis
