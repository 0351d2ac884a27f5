// What a diagram's logged signals are, for plots and reports: the unit of
// each (a plug-in's port as its declaration file says; a built-in block's
// output as its input's, a source's as the input it drives), whether it is
// sampled (its block has a discrete or constant sample time, so it holds
// between hits), and the timed changes as marks.
#pragma once

#include "block_graph.h"
#include "model_file.h"
#include "signal_table.h"

namespace capfront::blocks {

// Fills unit and discrete of every signal of `table` (one per m.logged)
// and the table's marks.
void describe_logged(output::signal_table& table, const model& m, const block_schedule& s);

// Adds each circuit block's switching events of the run to the table's
// marks ("bridge: n3 open → closed"), in time order with the others.
void mark_circuit_events(output::signal_table& table, const model& m);

// The unit of output `port` of node `node`, "" where nothing says.
std::string output_unit(const model& m, int node, int port);

}  // namespace capfront::blocks
