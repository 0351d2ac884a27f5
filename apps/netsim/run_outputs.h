// The outputs of a single `netsim run`: CSV and rawfile streamed as the
// rows are made, and each analysis' table kept in memory only for what
// needs all of it (the MAT-file, the plot, the measurements of its kind, a
// rawfile to a device), within the memory budget. Tables on standard output
// are written once the run has succeeded, in analysis order, unless too
// long to keep: then they stream too.
#pragma once

#include "run.h"
#include "simulation.h"
#include "table_writers.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace capfront::netsim {

// The rows an analysis makes: a transient's at every multiple of its step
// (the two rows of each event come on top), a sweep's points.
double expected_rows(const circuit::analysis& a);

class run_outputs {
 public:
  run_outputs(const run_options& o, const circuit::netlist& n, std::uint64_t budget);

  // simulate's `opened`: throws std::invalid_argument when the rows to keep
  // exceed the budget, output_error when an output cannot be opened.
  void open(const circuit::analysis& a, circuit::analysis_result& r);
  // After the run: the last rows to the streams, which are finished.
  void finish_streams(circuit::simulation_result& result);
  // After the measurements: the .op and .tf lines (and .tf's rawfile and
  // MAT-file), the tables kept for standard output, the MAT-files and plots.
  // The tables lose their measured-only columns.
  void write_kept(circuit::simulation_result& result);

 private:
  void write_transfer_function(const circuit::analysis_result& r, const circuit::tf_analysis& tf) const;
  // With .meas cards and no -o, standard output gets the measurements alone.
  bool to_standard_output() const { return !o_.csv && n_.measurements.empty(); }

  const run_options& o_;
  const circuit::netlist& n_;
  std::uint64_t budget_;
  bool several_ = false;  // more than one table: file names carry the analysis
  bool several_files_ = false;  // the same for rawfiles and MAT-files, which .tf writes too
  int tables_streamed_ = 0;  // to standard output
  bool fourier_kept_ = false;  // the first transient's rows, kept for .four
  std::vector<std::vector<std::unique_ptr<output::streamed_output>>> streams_;  // per analysis, in order
};

}  // namespace capfront::netsim
