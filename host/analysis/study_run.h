// Running a study and writing what it found, the same for both tools: the
// tool gives only how to run one point of its own model.
#pragma once

#include "run_farm.h"
#include "study_plan.h"
#include "study_request.h"

#include <functional>
#include <ostream>
#include <string>

namespace capfront::analysis {

// One run of the tool's model: row.parameters hold the run's values (see
// study_plan::swept and drawn); it fills row.measurements and, if it would
// print them on its own, row.report. Throwing fails the run with the message.
using point_function = std::function<void(std::int64_t run, analysis::run_row& row)>;

// Every run of the plan on the farm, each in this process or, with
// --isolate, in a child process of the tool's own command line (with
// `--isolated-run K` added). The table comes back on the farm's root; the
// other ranks get no rows.
run_table run_study(const study_plan& plan, const study_request& request, const point_function& point,
                    const std::string& label);

// The hidden option that makes a tool the child of an isolated run.
inline constexpr const char* isolated_run_option = "--isolated-run";

// In a child (request.isolation.child_run set): does that one run and writes
// its row on the result pipe. Returns the exit status: 0, whether the run
// failed or not; 2 when there is no such run or no pipe.
int run_isolated_child(const study_plan& plan, std::int64_t run, const point_function& point);

// On the root: writes the table and the pictures, prints the summary on
// `out`, names the failed runs on `err` (the first ten, then how many
// more) and the count of runs and their wall time (unless quiet, or when some failed). Returns
// the exit status: 0, 3 when any run failed, 2 when an output cannot be
// written.
int finish_study(const run_table& table, const study_outputs& outputs, const study_request& request,
                 double wall_seconds, const std::string& tool, std::ostream& out, std::ostream& err);

// The whole of a study as a tool runs it: in a child, its one run; else
// every run, then on the root `before_outputs` (what the tool prints of the
// runs itself, if anything) and finish_study. Returns the exit status, 2
// with the message on standard error when the runs cannot start.
int conduct_study(const study_plan& plan, const study_request& request, const study_outputs& outputs,
                  const point_function& point, const std::string& tool, const std::string& label,
                  const std::function<void(const run_table&)>& before_outputs = {});

}  // namespace capfront::analysis
