// What a study keeps in memory, weighed against --max-memory before its
// first run, as a single run weighs the rows it keeps: the run table grows
// by a row with every run and is whole at the end (the table, the summary
// and the histograms are made from it), and every run in progress keeps
// its own signals for its measurements, once for each run at once.
#pragma once

#include "study_plan.h"
#include "study_request.h"

#include <string>

namespace capfront::analysis {

// What one run keeps while it runs, as its tool estimates it: `bytes`, and
// what they are for the message ("10001 rows of 3 values for the .tran
// measurements"; empty when a run keeps next to nothing); `prints`: its row
// keeps the lines the run prints (run_row::report).
struct run_keeps {
  double bytes = 0;
  std::string what;
  bool prints = false;
};

// Throws study_usage_error, with the estimate, the budget and the options
// that change them, when the study would keep more than request.max_memory
// (else half the machine's memory). A child of --isolate is not weighed: its
// parent was, for all the runs.
void check_study_memory(const study_plan& plan, const study_request& request, const study_outputs& outputs,
                        const run_keeps& each_run);

}  // namespace capfront::analysis
