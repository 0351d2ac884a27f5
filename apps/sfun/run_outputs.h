// The outputs of a single `sfun run`: a CSV file streamed as the rows are
// logged, and the table kept in memory only for what needs all of it (the
// MAT-file, the plot, the measurements), within the memory budget. A table
// on standard output is written once the run is over, unless it is too long
// to keep: then it streams too. A run stopped by a block or a change still
// finishes its streams and writes what it kept (the rows up to its last
// complete instant); one stopped by SIGINT or SIGTERM writes nothing.
#pragma once

#include "block_graph.h"
#include "signal_table.h"
#include "table_writers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace capfront::sfun {

class run_outputs {
 public:
  // Empty names are outputs not asked for; with none at all (and nothing
  // measured) the CSV goes to standard output.
  // `reporting`: an HTML report, which needs the whole table, is asked for.
  run_outputs(std::string csv, std::string mat, std::string plot, bool measuring, bool reporting = false);

  // Before the run: throws std::invalid_argument when the rows to keep
  // would exceed `budget` bytes.
  void plan(const blocks::model& m, const blocks::block_schedule& s, std::uint64_t budget);
  // As the table is opened (run_diagram's `opened`): attaches the streams.
  void open(output::signal_table& table);
  // After the run: the last rows to the streams, which are finished.
  void finish_streams(output::signal_table& table);
  // The MAT-file, the plot and a table on standard output, from the table
  // kept; `writing` is told each file (of kept_files()) as it begins.
  void write_kept(const output::signal_table& table, const output::plot_options& plot,
                  const std::function<void(const std::string& file)>& writing = {}) const;
  // The files write_kept writes, the MAT-file and the plot.
  std::vector<std::string> kept_files() const;

  bool to_standard_output() const { return csv_.empty() && mat_.empty() && plot_.empty() && !measuring_; }
  bool keeps_rows() const { return needs_rows() || (to_standard_output() && !stream_standard_output_); }

 private:
  bool needs_rows() const { return !mat_.empty() || !plot_.empty() || measuring_ || reporting_; }

  std::string csv_, mat_, plot_;
  bool measuring_, reporting_;
  bool stream_standard_output_ = false;
  std::vector<std::unique_ptr<output::streamed_output>> streams_;
};

}  // namespace capfront::sfun
