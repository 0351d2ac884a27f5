/*
 * Defines the options of `sfun run` and carries the command out. run_model builds the model,
 * applies --set, plans the schedule, reads the study and checks the output files, and only then
 * either passes a sweep or Monte Carlo to run_model_study or simulates once itself. In a single
 * run the streamed outputs are opened and finished around the simulation, while measurements, kept
 * files and the report are made from the result's table afterwards. A run that stops part-way
 * still goes through the writing steps and ends as run_failed.
 */
#include "run_command.h"

#include "circuit_block.h"

#include "block_graph.h"
#include "logged_units.h"
#include "model_study.h"
#include "decimal_number.h"
#include "interrupt.h"
#include "memory_budget.h"
#include "run_farm.h"
#include "output_checks.h"
#include "plugin_library.h"
#include "progress_bar.h"
#include "standard_output.h"
#include "run_outputs.h"
#include "scheduler.h"
#include "plugin_guard.h"
#include "study_options.h"
#include "run_report.h"
#include "sfun_report.h"
#include "table_writers.h"
#include "study_command_line.h"
#include "time_limit.h"
#include "tool_main.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <chrono>
#include <iostream>

namespace capfront::sfun {

// The options are bound to the members of `o` by reference and filled when the command line is
// parsed, so `o` must outlive the parsing.
CLI::App* add_run_command(CLI::App& app, run_options& o) {
  auto* run = app.add_subcommand("run", "Run a block diagram described by a model file (TOML) and write its logged signals.");
  run->footer(R"(The model names its blocks (block plug-ins with their dialog parameters by
element name, sources, built-in blocks), wires their ports by name, gives
timed parameter changes, the signals to log, the stop time and the base step
for continuous sample time; the README describes the format. Every block is
hit at its own sample time, all blocks due at one instant in the order
direct feed-through implies. Blocks with memory (unit_delay,
discrete_integrator, discrete_transfer_function, integrator,
transfer_function, state_space: continuous states on CVODE) break loops; a
[parameters] table names numbers used as { expr = "..." }; a block may be a
subsystem file (model = "FILE.toml"). `sfun check` describes a model
without running it.

Outputs: -o CSV (time first, a complex signal as NAME.re and NAME.im),
--mat MAT-file (one variable per signal plus t), --plot PNG (the signals of
--signals, or all). Each defaults to what the model's [model] table gives;
with no output at all the CSV goes to standard output. A progress bar shows
on a terminal, and a summary line (hits, wall time, messages) at the end.

The plot stacks panels by unit and range with engineering units, draws a
carrier as its envelope beside its last periods, sampled signals as steps
and timed changes as dashed lines; --x SIGNAL draws against a signal (the
transfer curve against ΔC), --window T1:T2 a span of time, and a complex
signal's part is NAME.re .im .mag or .phase. --report FILE.html writes one
self-contained page of the run (the model, summary, measurements, zoomable
plots; of a sweep or Monte Carlo the table of runs and its histograms),
--diagram FILE.svg adds a picture of the diagram to it.

The model's [measure] table prints each measurement as NAME = VALUE (17
significant digits) or NAME = FAILED (reason) on standard output. With a
[sweep] table, or with --mc N (the model's [tolerance] table drawn N times
from --seed), every point is a run of its own on --jobs threads (and the
ranks of mpirun), and the table of runs (run, swept and drawn values,
measurements, failure) goes to --table (CSV; standard output when neither
--table nor --mat is given) and --mat; --summary prints the statistics of
each column, --limit NAME=LOW:HIGH adds its yield, --hist NAME=FILE.png and
--scatter X,Y=FILE.png draw them.

Exit status: 0 success; 2 the model is at fault (the message gives the file,
line and column), an output cannot be written, or a usage error; 3 the run
stopped (a rejected parameter change or a block's run-time error, with the
time; the rows logged up to its last complete instant are still written), or
some runs of a sweep or Monte Carlo failed (each is in the table with its
message); 130 or 143 stopped by SIGINT or SIGTERM (an output being written is
removed, the old file kept); 4 a plug-in crashed, aborted or called exit, or
the run outlasted --time-limit (the message names the plug-in, the method,
the block and the time). Every file is replaced only once complete; a CSV
file is written as the rows come, the rows kept only for a MAT-file, a plot,
a report or measurements, within --max-memory.)");
  run->add_option("MODEL", o.model, "the model file")->required();
  run->add_option("-o,--csv", o.csv, "write the logged signals as CSV to this file");
  run->add_option("--mat", o.mat, "write the logged signals (with --mc or a sweep: the table of runs) as a MAT-file");
  run->add_option("--plot", o.plot, "draw the logged signals as a PNG");
  // The delimiter splits one argument into several names: "a,b" asks for two signals.
  run->add_option("--signals", o.signals, "the signals to draw, comma-separated (default: the model's, or all; a "
                                          "complex one also as NAME.re, .im, .mag or .phase)")
      ->delimiter(',');
  run->add_flag("--quiet", o.quiet, "no progress bar and no summary line");
  // Kept as text here; apply_sets splits and checks it once there is a model to look the name up
  // in.
  run->add_option("--set", o.sets,
                  "NAME=VALUE: replace a number of the model before it runs, named as a sweep names it "
                  "(block.setting, block.parameter.element, a model parameter); may repeat");
  run->add_option("--max-memory", o.max_memory,
                  "SIZE (512M, 4G): the most the rows kept for a MAT-file, plot, report or measurement may take (default: "
                  "half the machine's memory); a CSV alone is written as the rows come; for a sweep or Monte Carlo, the run "
                  "table and the runs at once; and the blocks subsystem files expand into, weighed before they are built");
  tools::add_picture_options(*run, o.pictures);
  // Takes one folder for each use of the option, so that in "--plugin-path DIR model.toml" the
  // last word is left for MODEL.
  run->add_option("--plugin-path", o.plugin_path,
                  "a folder to search for plug-in names, before CAPFRONT_PLUGIN_PATH and the build's plug-in folder")
      ->allow_extra_args(false);
  // The lower bound of 1 lets the rest of the code take "mc > 0" to mean that the option was
  // given. The upper bound is 2 to the power 40.
  run->add_option("--mc", o.mc, "Monte Carlo: this many runs, drawing the model's [tolerance] table")
      ->check(CLI::Range(std::int64_t(1), std::int64_t(1) << 40));
  tools::add_seed_option(*run, o.seed, "the base seed of the Monte Carlo draws");
  tools::add_jobs_option(*run, o.jobs, "threads for the runs of a sweep or Monte Carlo (0: every core)");
  run->add_option("--table", o.table, "write the table of runs (sweep or Monte Carlo) as CSV");
  run->add_flag("--summary", o.summary, "print count, mean, deviation, min, max and quantiles of every column");
  // Quantiles are fractions, so 0.95 is accepted and 95 is refused while the command line is
  // parsed.
  run->add_option("--quantile", o.quantiles, "a quantile for --summary (a fraction; may repeat)")
      ->check(CLI::Range(0.0, 1.0));
  run->add_option("--limit", o.limits, "NAME=LOW:HIGH, a column's limits: --summary gives its yield (may repeat)");
  run->add_option("--hist,--histogram", o.histograms, "NAME=FILE.png, a histogram of a column (may repeat)");
  run->add_option("--scatter", o.scatters, "X,Y=FILE.png, a scatter plot of two columns (may repeat)");
  tools::add_isolation_options(*run, o.isolation);
  tools::add_time_limit_option(*run, o.time_limit);
  return run;
}

namespace {

std::string summary_of(const blocks::run_result& result, double wall, const std::string& messages) {
  // Counts line ends, so `messages` must hold one line for each distinct message: "a\nb\n" counts
  // as 2.
  const size_t distinct = std::count(messages.begin(), messages.end(), '\n');
  // The row count adds rows_before to the rows still in the table, because rows streamed to a CSV
  // need not be kept.
  return fmt::format("{} block hits at {} instants, t = 0 to {} s, {} rows logged, {:.3f} s wall; {} distinct message{}",
                     result.hits, result.instants, result.end_time, result.table.rows_before + result.table.rows(), wall, distinct,
                     distinct == 1 ? "" : "s");
}

// The model's numbers that --set replaces, in the parsed file; the model is
// then built again from it. A name that names nothing fails as a sweep's does.
void apply_sets(const std::vector<std::string>& sets, blocks::toml_file& text, blocks::model& model,
                std::span<const std::filesystem::path> folders, std::uint64_t budget) {
  // With nothing to replace, the model already built is kept and the second build is saved.
  if (sets.empty()) return;
  for (const auto& set : sets) {
    const auto equals = set.find('=');
    // Splits at the first '=': "gain.k=2.5" gives the name "gain.k" and the value 2.5. A missing
    // '=' and a value that is no number end in the same message.
    const auto value = equals == std::string::npos ? std::nullopt : decimal_number(std::string_view(set).substr(equals + 1));
    if (!value) throw std::invalid_argument(fmt::format("--set '{}': give NAME=VALUE, VALUE a number", set));
    // Names are looked up in the model as first built, while the values go into the text; `model`
    // itself keeps its old numbers until the rebuild below.
    blocks::set_model_number(text, blocks::find_model_number(text, model, set.substr(0, equals), text.root()), *value);
  }
  // One rebuild serves all the replacements, under the same memory budget as the first build.
  model = blocks::build_model(text, folders, nullptr, budget);
}

std::string chosen(const std::string& command_line, const std::optional<std::filesystem::path>& model) {
  // An empty string counts as not given. When the model names no file either, the result is empty,
  // which stands for no such output.
  if (!command_line.empty()) return command_line;
  return model ? model->string() : std::string{};
}

// --max-memory, or half the machine's memory.
std::uint64_t budget_of(const run_options& o) {
  // The option's name is passed along for the message about a size that cannot be read.
  return o.max_memory.empty() ? output::default_memory_budget() : output::read_memory_size(o.max_memory, "--max-memory");
}

}  // namespace

int run_model(const run_options& o) {
  // Installed before the model is read, so an interrupt during a long build is covered as well.
  interrupt::install("sfun run");
  blocks::model model;
  blocks::block_schedule schedule;
  std::optional<model_study> study;
  std::vector<std::filesystem::path> folders;
  try {
    // Isolated, each run's child keeps the limit, not the study.
    tools::start_time_limit(o.isolation.isolate && !o.isolation.child_run ? 0 : o.time_limit);
    // The same folders serve the first build, the rebuild after --set and every run of a study.
    folders = plugin_search_folders(o.plugin_path);
    blocks::toml_file text(o.model);
    model = blocks::build_model(text, folders, nullptr, budget_of(o));
    // Comes before the schedule and the study, since a replaced number may bear on sample times or
    // be the nominal value of a tolerance.
    apply_sets(o.sets, text, model, folders, budget_of(o));
    schedule = blocks::plan_schedule(model);
    // The parsed file moves into the study here; from now on it is reached as study->text.
    study = read_study(std::move(text), model, &schedule);
    // Checked before anything is simulated, so a clash of file names does not cost a run. The last
    // argument uses the same test as the branch below, so the files checked are those of the path
    // taken.
    check_run_outputs(o, study->text, model, o.mc > 0 || study->has_sweep());
  } catch (const std::exception& e) {
    std::cerr << "sfun run: " << e.what() << '\n';
    return run_model_error;
  }
  // Either cause is enough: a model with a [sweep] table becomes a study without --mc.
  if (o.mc > 0 || study->has_sweep()) return run_model_study(*study, model, schedule, o, folders);
  if (const auto refused = refuse_study_options(o)) return *refused;
  // Not const, because a run that stops part-way clears it later.
  bool measuring = !study->measurements.empty();
  const std::string csv = chosen(o.csv, model.outputs.csv), mat = chosen(o.mat, model.outputs.mat),
                    plot = chosen(o.plot, model.outputs.plot);
  // Told at the start whether measurements or a report are wanted, since those need the rows after
  // the run, which a CSV alone does not.
  run_outputs outputs(csv, mat, plot, measuring, !o.pictures.report.empty());
  try {
    // Weighs the outputs against the memory budget while nothing has been simulated, so a refusal
    // comes at once and as a model error.
    outputs.plan(model, schedule, budget_of(o));
  } catch (const std::invalid_argument& e) {
    std::cerr << "sfun run: " << e.what() << '\n';
    return run_model_error;
  }

  const auto began = std::chrono::steady_clock::now();
  blocks::run_result result;
  std::optional<double> stopped_at;  // a run stopped part-way still writes what it logged
  int status = run_ok;
  {
    // Lives in a block of its own, so that it is gone before messages and measurements are
    // printed.
    output::progress_bar bar("sfun run " + model.title, 0.0, model.stop_time, o.quiet);
    try {
      // The inner handler takes a run that stopped part-way and lets finish_streams below complete
      // its files. The outer handlers take failures after which there is nothing to go on with,
      // from the run or from finishing the streams.
      try {
        // The first callback passes the simulated time on to the time limit, the interrupt
        // handling and the bar. The second opens the outputs on the run's table, so that rows can
        // be written as they come.
        result = blocks::run_diagram(
            model, schedule, [&bar](double t) {
              note_simulated_time(t);
              interrupt::note_time(t);
              bar.update(t);
            },
            [&outputs](output::signal_table& t) { outputs.open(t); });
      } catch (blocks::run_stopped& e) {
        std::cerr << "sfun run: " << e.what() << '\n';
        // The exception is caught by non-const reference so that this move can take the rows over
        // without copying them.
        result = std::move(e.partial);  // its streams attached, the rows up to its last complete instant
        stopped_at = e.time;
      }
      // Reached by a complete run and by a stopped one alike; for the latter `result` already
      // holds the partial table.
      outputs.finish_streams(result.table);
    } catch (const blocks::run_error& e) {
      std::cerr << "sfun run: " << e.what() << '\n';
      status = run_failed;
    } catch (const std::exception& e) {  // an output that could not be written as the rows came
      std::cerr << "sfun run: " << e.what() << '\n';
      status = exit_user_error;
    }
    // Reached after a failure too, since the handlers above only set `status` and do not return.
    bar.finish();
  }
  // Printed before the status is looked at, so that the blocks' messages are seen for a failed run
  // too.
  const std::string messages = model.messages->report();
  if (!messages.empty()) std::cerr << messages;

  // A stopped run still has run_ok here and goes on to write its rows; only stopped_at tells it
  // apart.
  if (status != run_ok) return status;

  std::string measured;
  // A stopped run measures nothing: its table ends early.
  measuring = measuring && !stopped_at;
  if (measuring) {
    // measure_all adds columns to the table it is given, so it works on a copy and the MAT-file,
    // plot and report keep to the signals logged.
    auto parts = result.table;  // the parts measured are no logged signals
    measured = measure_all(study->measurements, parts).lines;
    output::standard_output() << measured;
  }
  // Applied to result.table itself, and so before the kept files and the report are made from it.
  blocks::mark_circuit_events(result.table, model);
  try {
    // Makes sure the measurements reached standard output before the files are written; a failure
    // there ends the command as an output error.
    if (measuring && !tools::output_written("sfun")) return exit_user_error;
    const auto files = outputs.kept_files();
    // The bar stays silent under --quiet, with no file to write, or below 100000 rows.
    output::progress_bar bar("sfun run: writing", 0.0, double(files.size()),
                             o.quiet || files.empty() || result.table.rows() < 100000);
    size_t written = 0;
    // `written` counts the files already done: the first of three is labelled "1 of 3" with the
    // bar at 0, the second "2 of 3" with the bar at 1. The label must be set before the update,
    // which raises the count.
    outputs.write_kept(result.table, plot_options_for(o, model.outputs.plot_signals),
                       [&](const std::string& file) {
                         bar.set_label(fmt::format("sfun run: writing {} ({} of {})", file, written + 1, files.size()));
                         bar.update(double(written++));
                       });
    bar.finish();
    // For a stopped run `measured` is empty, so the report shows its rows without readings.
    if (!o.pictures.report.empty())
      write_run_report(o, model.title, result.table, measured,
                       summary_of(result, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
                                  messages),
                       csv);
    // Checked last, when the CSV went to standard output, so that a write that failed there does
    // not end as success.
    if (outputs.to_standard_output() && !tools::output_written("sfun")) return exit_user_error;
  } catch (const std::exception& e) {
    std::cerr << "sfun run: " << e.what() << '\n';
    return exit_user_error;
  }
  // The whole run, the outputs written included.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // A stopped run is reported even under --quiet, since its files hold only part of the time asked
  // for.
  if (!o.quiet || stopped_at) {
    const size_t distinct = model.messages->distinct();
    // Three cases: a complete run gives its end time; one stopped before its first complete
    // instant has no rows to speak of; otherwise both times appear, as in "stopped at t = 0.2 s,
    // rows up to t = 0.1 s kept".
    const std::string span = !stopped_at             ? fmt::format("t = 0 to {} s", result.end_time)
                             : result.instants == 0 ? fmt::format("stopped at t = {} s before any instant completed", *stopped_at)
                                                    : fmt::format("stopped at t = {} s, rows up to t = {} s kept",
                                                                  *stopped_at, result.end_time);
    std::cerr << fmt::format("sfun run: {} block hits at {} instants, {}, {} rows logged, {:.3f} s wall; "
                             "{} distinct message{}\n",
                             result.hits, result.instants, span, result.table.rows_before + result.table.rows(), wall,
                             distinct,
                             distinct == 1 ? "" : "s");
    // circuit_facts gives null for a node that has no circuit to report, and such nodes are passed
    // over.
    for (const auto& node : model.nodes)
      if (const auto* c = blocks::circuit_facts(*node))
        std::cerr << fmt::format("sfun run: circuit {}: {} steps, {} rejected, {}\n", node->label(), c->counts.steps,
                                 c->counts.rejected, blocks::switching_events(*c));
  }
  // The files of a stopped run were written, yet the status still tells the caller that the run
  // did not reach its end.
  return stopped_at ? run_failed : run_ok;
}

}  // namespace capfront::sfun
