// Runs a planned block diagram from time 0 to its stop time: at every
// instant of the sample clock, the timed changes due are applied first, then
// every block due at that instant runs in sorted order; logged signals are
// recorded at the instants their blocks are hit.
#pragma once

#include "block_graph.h"
#include "signal_table.h"

#include <functional>

namespace capfront::blocks {

struct run_result {
  output::signal_table table;  // the logged signals, time first
  long hits = 0;               // block hits, all blocks together
  long instants = 0;
  double end_time = 0.0;       // the last instant run
};

// A run that stopped part-way: what it logged up to and including its last
// complete instant (partial.end_time), and the instant it stopped at.
struct run_stopped : run_error {
  run_stopped(const std::string& message, run_result logged, double at)
      : run_error(message), partial(std::move(logged)), time(at) {}
  run_result partial;
  double time;
};

// Calls `progress` with the simulated time now and then (at most once per
// instant), and `opened` with the table once its columns are set, before
// the first row (to attach the outputs that stream its rows). A rejected
// parameter change or a block's run-time error stops the run: run_stopped
// with the time, the block, the parameter and the block's message, and the
// rows logged before that instant (those already passed to the table's
// streams included).
run_result run_diagram(model& m, const block_schedule& s, const std::function<void(double)>& progress = {},
                       const std::function<void(output::signal_table&)>& opened = {});

}  // namespace capfront::blocks
