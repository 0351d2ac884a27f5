// Measurements over a logged signal table, written as SPICE's `.meas` cards:
//   .meas tran NAME FIND sig AT=x
//   .meas op   NAME FIND sig                       (a one-row table)
//   .meas tran NAME FIND sig WHEN sig2=value|sig3 [TD=x] [RISE=n|FALL=n|CROSS=n]
//   .meas tran NAME WHEN sig=value|sig2 [TD=x] [FROM=x1] [TO=x2] [RISE=n|FALL=n|CROSS=n]
//   .meas tran NAME DERIV sig AT=x | DERIV sig WHEN ...
//   .meas tran NAME TRIG sig VAL=v [TD=x] [RISE=n|...] | TRIG AT=x
//                   TARG sig VAL=v [TD=x] [RISE=n|...] | TARG AT=x
//   .meas tran NAME MIN|MAX|PP|AVG|RMS|INTEG sig [FROM=x1] [TO=x2]
//   .meas tran NAME PHASOR sig FREQ=f [FROM=x1] [TO=x2]
//   .meas tran NAME PARAM='expression of earlier measurements'
// Keywords in any case; n counts from 1 or is LAST; the default is CROSS=1.
//
// The x column may run up or down (a DC sweep from 5 V to 0 V) but must be
// monotone. An event time holds two rows with the same x: FIND AT that x
// picks the later row (the value just after the event); a window that ends
// there holds both.
//
// A crossing is counted from TD (a transient's time; in AC and DC, TD is
// ignored, as SPICE does) and within FROM..TO; WHEN a=b is the crossing of
// a - b through 0, its sense that of a - b. TRIG ... TARG gives the x of
// the target less the x of the trigger. DERIV is the slope of the parabola
// through the three rows nearest the instant (of the line, where an event
// or the run's end leaves two). AVG, RMS and INTEG are integrals over the
// window by the trapezoidal rule over the rows, the window's ends
// interpolated linearly. PHASOR fits a*cos(2*pi*f*x) + b*sin(2*pi*f*x) + c
// to the rows inside the window by least squares and gives the magnitude
// hypot(a, b) and the phase in degrees of M*sin(2*pi*f*x + phase), x counted
// from 0 (not from the window's start): the sine reference of `.four`, so
// that both give the same phase for one harmonic. It prints as two values,
// NAME.mag and NAME.phase.
#pragma once

#include "measure_expression.h"
#include "parsing.h"
#include "signal_table.h"

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace capfront::analysis {

enum class analysis_kind { tran, ac, dc, op, noise };
enum class measure_kind { find, when, min, max, pp, avg, rms, phasor, integ, deriv, trig_targ, param };
enum class crossing_kind { rise, fall, cross };

// Which crossing of `level` (or of the signal `level_signal`) WHEN looks
// for: the count-th of its kind (from 1), or the last one when count is 0,
// counted from `delay` on.
struct crossing {
  std::string signal;
  double level = 0.0;
  std::string level_signal;  // WHEN a=b; empty for a number
  crossing_kind kind = crossing_kind::cross;
  int count = 1;
  std::optional<double> delay;  // TD=
};

// A point of the x axis: AT=x or a crossing (TRIG and TARG).
struct instant {
  std::optional<double> at;
  std::optional<crossing> when;
};

struct measurement_spec {
  analysis_kind analysis = analysis_kind::tran;
  std::string name;
  measure_kind kind = measure_kind::find;
  std::string signal;             // measured signal (WHEN: the crossing's signal; empty for TRIG/TARG, PARAM)
  std::optional<double> at;       // FIND ... AT=, DERIV ... AT=
  std::optional<crossing> when;   // WHEN, and FIND or DERIV ... WHEN
  std::optional<double> from, to; // the window (of WHEN: where crossings count); a missing end is the run's end
  double frequency = 0.0;         // PHASOR
  std::optional<instant> trig, targ;             // TRIG ... TARG ...
  std::optional<measure_expression> expression;  // PARAM=
};

// Parses a card `.meas tran NAME ...` (the leading `.meas` or `.measure`
// may be left out). The error names the measurement and the word at fault.
parsed<measurement_spec> parse_measurement(std::string_view text, const number_reader& number);

struct measurement_result {
  std::vector<double> values;  // one per result name; empty when failed
  std::string failure;         // why it failed, e.g. "v(out) never crosses 0.5"
  bool ok() const { return failure.empty(); }
};

// The names the values of a measurement print under: NAME, or NAME.mag and
// NAME.phase for PHASOR.
std::vector<std::string> result_names(const measurement_spec& spec);

// What the values of result_names are in: the measured signal's unit for
// FIND, MIN, MAX, PP, AVG, RMS and a PHASOR's magnitude, degrees for its
// phase, the x column's unit for WHEN and TRIG/TARG; "" where that is not
// known (INTEG, DERIV, PARAM). `signal_unit` gives a signal's unit by its
// name, `x_unit` the x column's.
std::vector<std::string> result_units(const measurement_spec& spec, std::string_view x_unit,
                                      const std::function<std::string(std::string_view)>& signal_unit);

// The signals a measurement reads, each once, in the order written.
std::vector<std::string> signals_read(const measurement_spec& spec);

// What a PARAM= expression may read: the values of the measurements before
// it by result name (lower-cased; NaN for one that failed) and the tool's
// constants (netsim's .param values).
using named_values = std::map<std::string, double>;
void remember(named_values& values, const measurement_spec& spec, const measurement_result& result);

// A PARAM= expression's first name that is neither an earlier measurement's
// result nor one of `constants`, for the tool to refuse where the card is.
std::optional<std::string> unknown_name(const measurement_spec& spec, std::span<const measurement_spec> earlier,
                                        const named_values& constants = {});

// Evaluates a measurement over a table. A signal is found by its exact name,
// else by its name in any case; a complex column is refused (the caller
// chooses magnitude, phase, real or imaginary part and gives that column).
// PARAM= reads `known` (see remember).
measurement_result measure(const measurement_spec& spec, const output::signal_table& table,
                           const named_values& known = {});

// The lines a tool prints: "NAME = VALUE" with 17 significant digits, or
// "NAME = FAILED (reason)", one per result name, each ending in a newline.
std::string result_lines(const measurement_spec& spec, const measurement_result& result);

}  // namespace capfront::analysis
