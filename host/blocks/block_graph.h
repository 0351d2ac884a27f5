// What the scheduler needs to know of a model before it runs: the order in
// which blocks due at one instant run (direct feed-through: a block runs
// after every block that drives one of its feed-through inputs), the sample
// time of every block with inherited ones resolved, the distinct rates, and
// which signals are complex. Wires the node inputs to their drivers.
#pragma once

#include "model_file.h"

#include <vector>

namespace capfront::blocks {

struct block_schedule {
  std::vector<int> order;             // node indices in sorted order
  std::vector<sample_time> rates;     // distinct rates, continuous resolved to the base step
  std::vector<char> rate_continuous;  // per rate: that of the continuous blocks (kept apart from a
                                      // discrete rate of the same period)
  std::vector<int> rate_of;           // per node: index into rates, or -1 for a constant block
  std::vector<sample_time> resolved;  // per node: its sample time, inherited resolved
  std::vector<std::vector<bool>> output_complex;  // per node and output port
};

// Throws file_error for an unconnected input (naming the port), an
// algebraic loop (naming its blocks), an invalid or unresolvable sample
// time, or a continuous block in a model without a base step.
// With `problems`, an unconnected input or an algebraic loop is noted and
// the plan goes on (the loop's blocks in file order) to describe the rest;
// each fault of ports or sample times is noted, the blocks at fault and
// those inheriting from them left unresolved (period -1, no rate group);
// only a clock the rates cannot share ends it with a plan of the order alone.
block_schedule plan_schedule(model& m, std::vector<std::string>* problems = nullptr);

}  // namespace capfront::blocks
