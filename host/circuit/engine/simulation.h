// A netlist's analyses, in netlist order, run on one elaborated circuit:
// what `netsim run` writes out.
#pragma once

#include "analysis.h"
#include "circuit.h"
#include "probes.h"
#include "signal_table.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace capfront::circuit {

struct analysis_result {
  std::string kind;       // "op", "dc", "tran", "ac"
  std::string plotname;   // the rawfile's plot name
  // The requested outputs, then the signals only measurements read.
  output::signal_table table;
  std::size_t outputs = 0;  // how many of the columns are requested outputs
  std::string printed;              // lines for standard output (.noise: its totals and sources)
  std::vector<std::string> notes;   // for standard error
};

struct simulation_result {
  std::vector<analysis_result> results;
  run_statistics stats;
};

// Progress of a transient: a label, its span and the position as it goes.
struct progress_hooks {
  std::function<void(double start, double end)> begin;
  std::function<void(double t)> update;
  std::function<void()> end;
};

// Called for each analysis once its table's columns are set and before its
// first row: where a tool attaches the outputs that stream the rows
// (signal_table::streams).
using table_opened = std::function<void(const analysis& a, analysis_result& r)>;

// Throws elaboration_error (a netlist that cannot be simulated) or
// solver_error.
simulation_result simulate(const netlist& n, circuit& c, const progress_hooks& progress,
                           const table_opened& opened = {});
// The same into `out`, which keeps what ran (its counts, the tables of the
// analyses done) when a later analysis fails.
void simulate(const netlist& n, circuit& c, simulation_result& out, const progress_hooks& progress,
              const table_opened& opened = {});

// Throws elaboration_error at the line of an output or a measured signal
// the circuit lacks.
void check_outputs(const netlist& n, const circuit& c);

// Throws netlist_error at the card of a .meas tran PHASOR frequency, or of a
// .four's highest harmonic, above half the rate of the transient's rows
// (1 / TSTEP): what its rows hold says nothing of such a frequency.
void check_sampled_frequencies(const netlist& n);

// The columns of every analysis' table but .tf's: the requested outputs,
// then the signals only measurements and .four cards read.
std::vector<probe> table_probes(const netlist& n, const circuit& c);

// The requested outputs alone (what the files get).
output::signal_table outputs_of(const analysis_result& r);

// Each .meas card measured on the first analysis of its kind, in card order.
std::vector<capfront::analysis::measurement_result> measure_cards(const netlist& n, const simulation_result& result);

}  // namespace capfront::circuit
