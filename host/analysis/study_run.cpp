/*
 * Carries a study from its first run to its exit status. conduct_study either does the one run of
 * a child or sends them all through run_study, and then on the farm's root passes the table to
 * finish_study. Under --isolate the program talks to itself: run_in_child starts it again with a
 * run number, and run_isolated_child packs the row that the parent unpacks. Both sides take the
 * parameters from their own plan, so the parent copies only measurements, report and failure.
 */
#include "study_run.h"

#include "exit_status.h"
#include "child_process.h"
#include "output_file.h"
#include "row_codec.h"
#include "standard_output.h"

#include <fmt/format.h>

#include <chrono>

#include <iostream>

namespace capfront::analysis {
namespace {

// The run's row from its child; the values the parent set stay when the
// child gives none.
void run_in_child(const study_plan& plan, const isolation_request& isolation, std::int64_t run, run_row& row) {
  // A copy, since the request's command line serves every run and this one gets its own run
  // number.
  auto command = isolation.command;
  if (command.empty()) throw std::logic_error("an isolated run needs the tool's command line");
  command[0] = "/proc/self/exe";  // this very program, wherever argv[0] points
  command.push_back(isolated_run_option);
  command.push_back(std::to_string(run));
  const auto outcome = run_child(command, isolation.time_limit);
  // Three kinds of failure are told apart in order: the child itself failed, it gave something
  // other than this one row, or it gave the row of a run that failed. The last leaves the child
  // with exit status 0, so only the row's text shows it. Each one is thrown, and row still holds
  // the parent's parameters.
  if (!outcome.failure.empty()) throw std::runtime_error(outcome.failure);
  auto rows = unpack_rows(outcome.result, plan.shape().parameter_names.size(), plan.shape().measurement_names.size());
  if (rows.size() != 1 || rows[0].run != run)
    throw std::runtime_error(fmt::format("exit 0: the child gave {} rows, not the row of run {}", rows.size(), run));
  if (!rows[0].failure.empty()) throw std::runtime_error(rows[0].failure);
  row.measurements = std::move(rows[0].measurements);
  row.report = std::move(rows[0].report);
}

}  // namespace

run_table run_study(const study_plan& plan, const study_request& request, const point_function& point,
                    const std::string& label) {
  const farm_options farm{.jobs = request.jobs, .quiet = request.quiet, .label = label};
  if (request.isolation.isolate)
    return run_farm(plan.shape(), plan.runs(), [&](std::int64_t run, run_row& row) {
      // Setting the values first means that a draw through zero fails the run before a process is
      // started for it.
      plan.set_values(run, row);
      run_in_child(plan, request.isolation, run, row);
    }, farm);
  return run_farm(plan.shape(), plan.runs(), [&](std::int64_t run, run_row& row) {
    plan.set_values(run, row);
    point(run, row);
  }, farm);
}

int run_isolated_child(const study_plan& plan, std::int64_t run, const point_function& point) {
  // Numbers count from 0, so a study of 5 runs accepts 0 to 4.
  if (run < 0 || run >= plan.runs()) {
    std::cerr << fmt::format("{} {}: the study has runs 0 to {}\n", isolated_run_option, run, plan.runs() - 1);
    return exit_user_error;
  }
  const auto row = run_one(plan.shape(), run, [&](std::int64_t r, run_row& into) {
    plan.set_values(r, into);
    point(r, into);
  });
  std::string bytes;
  pack_row(row, bytes);
  // Status 0 says that the row was delivered, not that the run succeeded: a failure travels inside
  // the row, and the parent turns it back into an exception.
  if (write_child_result(bytes)) return 0;
  std::cerr << fmt::format("{} {}: no result pipe on descriptor {} (a child of --isolate only)\n", isolated_run_option,
                           run, child_result_fd);
  return exit_user_error;
}

int finish_study(const run_table& table, const study_outputs& o, const study_request& request,
                 double wall_seconds, const std::string& tool, std::ostream& out, std::ostream& err) {
  // The first output that throws ends the sequence: later ones are not attempted, and the function
  // returns before it names any failed run.
  try {
    if (!o.table.empty()) write_runs_csv(table, o.table);
    if (!o.mat.empty()) write_runs_mat(table, o.mat);
    if (o.table_on_standard_output) write_runs_csv(table, out, "standard output");
    for (const auto& h : o.histograms) write_histogram(table, h.columns[0], h.png, 0, o.limits);
    for (const auto& s : o.scatters) write_scatter(table, s.columns[0], s.columns[1], s.png, o.limits);
    if (o.summary || !o.limits.empty()) out << summary_lines(table, o.quantiles, o.limits);
    // Buffered text may fail only when it is flushed, so the stream is tested after this.
    out.flush();
    if (!out) throw output::output_error("cannot write standard output");
  } catch (const std::exception& e) {
    err << tool << ": " << e.what() << '\n';
    return exit_user_error;
  }
  const std::size_t failed = table.failed(), shown = 10;
  std::size_t named = 0;
  for (const auto& row : table.rows) {
    if (row.failure.empty()) continue;
    // The counter rises for failed rows past the tenth too, but they print nothing. With 12
    // failures, ten are named and the next line says "2 more".
    if (named++ < shown) err << fmt::format("{}: run {} failed: {}\n", tool, row.run, row.failure);
  }
  if (failed > shown) err << fmt::format("{}: ... and {} more failed runs, each in the table\n", tool, failed - shown);
  // Quiet drops this line only when no run failed.
  if (!request.quiet || failed > 0)
    err << fmt::format("{}: {} runs, {} failed, {:.3f} s wall ({:.1f} runs/s){}\n", tool, table.rows.size(), failed,
                       wall_seconds, double(table.rows.size()) / wall_seconds,
                       farm_ranks() > 1 ? fmt::format(" on {} processes", farm_ranks()) : "");
  return failed > 0 ? exit_run_failed : 0;
}

int conduct_study(const study_plan& plan, const study_request& request, const study_outputs& outputs,
                  const point_function& point, const std::string& tool, const std::string& label,
                  const std::function<void(const run_table&)>& before_outputs) {
  // Must come first: a child's command line repeats the tool's own, so without this return each
  // child would run the whole study again.
  if (request.isolation.child_run) return run_isolated_child(plan, *request.isolation.child_run, point);
  const auto began = std::chrono::steady_clock::now();
  run_table table;
  try {
    table = run_study(plan, request, point, label);
  } catch (const std::exception& e) {
    std::cerr << tool << ": " << e.what() << '\n';
    return exit_user_error;
  }
  // The other ranks hold no rows. They leave here so that the outputs are written once, and their
  // status is 0 even when runs failed, which the root reports.
  if (!farm_root()) return 0;
  // Taken before before_outputs and finish_study, so the reported rate covers the runs and not the
  // writing.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (before_outputs) before_outputs(table);
  return finish_study(table, outputs, request, wall, tool, output::standard_output(), std::cerr);
}

}  // namespace capfront::analysis
