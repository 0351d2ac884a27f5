#include "run_command.h"

#include "block_graph.h"
#include "model_study.h"
#include "decimal_number.h"
#include "run_farm.h"
#include "plugin_library.h"
#include "progress_bar.h"
#include "scheduler.h"
#include "table_writers.h"
#include "tool_main.h"

#include <fmt/format.h>

#include <chrono>
#include <iostream>

namespace capfront::sfun {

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
time; the rows logged before it are still written), or some runs of a sweep or Monte Carlo failed (each is in the table
with its message).)");
  run->add_option("MODEL", o.model, "the model file")->required();
  run->add_option("-o,--csv", o.csv, "write the logged signals as CSV to this file");
  run->add_option("--mat", o.mat, "write the logged signals (with --mc or a sweep: the table of runs) as a MAT-file");
  run->add_option("--plot", o.plot, "draw the logged signals as a PNG");
  run->add_option("--signals", o.signals, "the signals to draw, comma-separated (default: the model's, or all)")
      ->delimiter(',');
  run->add_flag("--quiet", o.quiet, "no progress bar and no summary line");
  run->add_option("--plugin-path", o.plugin_path,
                  "a folder to search for plug-in names, before CAPFRONT_PLUGIN_PATH and the build's plug-in folder")
      ->allow_extra_args(false);
  run->add_option("--mc", o.mc, "Monte Carlo: this many runs, drawing the model's [tolerance] table")
      ->check(CLI::Range(std::int64_t(1), std::int64_t(1) << 40));
  run->add_option("--seed", o.seed, "the base seed of the Monte Carlo draws")->capture_default_str();
  run->add_option("--jobs", o.jobs, "threads for the runs of a sweep or Monte Carlo (0: every core)")
      ->check(CLI::Range(0, 4096))
      ->capture_default_str();
  run->add_option("--table", o.table, "write the table of runs (sweep or Monte Carlo) as CSV");
  run->add_flag("--summary", o.summary, "print count, mean, deviation, min, max and quantiles of every column");
  run->add_option("--quantile", o.quantiles, "a quantile for --summary (a fraction; may repeat)")
      ->check(CLI::Range(0.0, 1.0));
  run->add_option("--limit", o.limits, "NAME=LOW:HIGH, a column's limits: --summary gives its yield (may repeat)");
  run->add_option("--hist,--histogram", o.histograms, "NAME=FILE.png, a histogram of a column (may repeat)");
  run->add_option("--scatter", o.scatters, "X,Y=FILE.png, a scatter plot of two columns (may repeat)");
  return run;
}

namespace {

std::string chosen(const std::string& command_line, const std::optional<std::filesystem::path>& model) {
  if (!command_line.empty()) return command_line;
  return model ? model->string() : std::string{};
}

struct plot_request {
  std::vector<std::string> columns;
  std::filesystem::path png;
};

// "NAME=FILE.png" (or "X,Y=FILE.png") naming columns of the table.
plot_request plot_of(const std::string& text, size_t columns, const analysis::run_table& shape, const char* option) {
  const auto eq = text.find('=');
  plot_request r;
  if (eq != std::string::npos) {
    std::string names = text.substr(0, eq);
    for (size_t at = 0; at <= names.size();) {
      const auto comma = std::min(names.find(',', at), names.size());
      r.columns.push_back(names.substr(at, comma - at));
      at = comma + 1;
    }
    r.png = text.substr(eq + 1);
  }
  if (r.columns.size() != columns || r.png.empty())
    throw std::invalid_argument(fmt::format("{} '{}' is not {}=FILE.png", option, text, columns == 1 ? "NAME" : "X,Y"));
  for (const auto& c : r.columns) (void)shape.column(c);  // an unknown column fails before the runs
  return r;
}

// The runs of a sweep or Monte Carlo on the farm; rank 0 writes the table.
int run_many(const model_study& study, const std::string& title, const run_options& o,
             std::span<const std::filesystem::path> folders) {
  const run_plan plan{o.mc > 0 ? o.mc : 1, o.mc > 0, o.seed};
  const auto shape = study.shape(plan.monte_carlo);
  std::vector<analysis::named_limits> limits;
  std::vector<plot_request> histograms, scatters;
  try {
    if (!o.csv.empty() || !o.plot.empty())
      throw std::invalid_argument("-o and --plot write the signals of one run; the runs of a sweep or Monte Carlo "
                                  "go to --table and --mat");
    for (const auto& l : o.limits) {
      auto parsed = analysis::parse_limits(l, decimal_number);
      if (!parsed) throw std::invalid_argument("--limit " + parsed.error);
      (void)shape.column(parsed.value->name);
      limits.push_back(std::move(*parsed.value));
    }
    for (const auto& h : o.histograms) histograms.push_back(plot_of(h, 1, shape, "--hist"));
    for (const auto& s : o.scatters) scatters.push_back(plot_of(s, 2, shape, "--scatter"));
  } catch (const std::invalid_argument& e) {
    std::cerr << "sfun run: " << e.what() << '\n';
    return run_model_error;
  }

  const auto began = std::chrono::steady_clock::now();
  const auto table = analysis::run_farm(
      shape, plan.runs(study),
      [&](std::int64_t run, analysis::run_row& row) { run_study_point(study, plan, folders, run, row); },
      {.jobs = o.jobs, .quiet = o.quiet, .label = "sfun run " + title});
  if (!analysis::farm_root()) return run_ok;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  try {
    if (!o.table.empty()) analysis::write_runs_csv(table, std::filesystem::path(o.table));
    if (!o.mat.empty()) analysis::write_runs_mat(table, o.mat);
    if (o.table.empty() && o.mat.empty()) analysis::write_runs_csv(table, std::cout, "standard output");
    for (const auto& h : histograms) analysis::write_histogram(table, h.columns[0], h.png);
    for (const auto& s : scatters) analysis::write_scatter(table, s.columns[0], s.columns[1], s.png);
    if (o.summary) std::cout << analysis::summary_lines(table, o.quantiles, limits);
    if (!tools::output_written("sfun")) return tools::exit_failure;
  } catch (const std::exception& e) {
    std::cerr << "sfun run: " << e.what() << '\n';
    return tools::exit_failure;
  }
  const auto failed = table.failed();
  if (!o.quiet || failed > 0)
    std::cerr << fmt::format("sfun run: {} runs, {} failed, {:.3f} s wall ({:.1f} runs/s) on {} process{}\n",
                             table.rows.size(), failed, wall, double(table.rows.size()) / wall, analysis::farm_ranks(),
                             analysis::farm_ranks() == 1 ? "" : "es");
  return failed > 0 ? run_failed : run_ok;
}

}  // namespace

int run_model(const run_options& o) {
  blocks::model model;
  blocks::block_schedule schedule;
  std::optional<model_study> study;
  std::vector<std::filesystem::path> folders;
  try {
    folders = plugin_search_folders(o.plugin_path);
    blocks::toml_file text(o.model);
    model = blocks::build_model(text, folders);
    schedule = blocks::plan_schedule(model);
    study = read_study(std::move(text), model);
  } catch (const std::exception& e) {
    std::cerr << "sfun run: " << e.what() << '\n';
    return run_model_error;
  }
  if (o.mc > 0 || study->has_sweep()) return run_many(*study, model.title, o, folders);
  if (!o.table.empty() || o.summary || !o.histograms.empty() || !o.scatters.empty() || !o.limits.empty()) {
    std::cerr << "sfun run: --table, --summary, --limit, --hist and --scatter belong to a sweep or Monte Carlo: give "
                 "--mc N or a [sweep] table\n";
    return run_model_error;
  }

  const auto began = std::chrono::steady_clock::now();
  blocks::run_result result;
  std::optional<double> stopped_at;  // a run stopped part-way still writes what it logged
  {
    output::progress_bar bar("sfun run " + model.title, 0.0, model.stop_time, o.quiet);
    try {
      result = blocks::run_diagram(model, schedule, [&bar](double t) { bar.update(t); });
    } catch (const blocks::run_stopped& e) {
      std::cerr << "sfun run: " << e.what() << '\n';
      result = e.partial;
      stopped_at = e.time;
    }
    bar.finish();
  }
  const std::string messages = model.messages->report();
  if (!messages.empty()) std::cerr << messages;

  const bool measuring = !study->measurements.empty() && !stopped_at;
  if (measuring) {
    auto parts = result.table;  // the parts measured are no logged signals
    std::cout << measure_all(study->measurements, parts).lines;
  }
  try {
    const std::string csv = chosen(o.csv, model.outputs.csv), mat = chosen(o.mat, model.outputs.mat),
                      plot = chosen(o.plot, model.outputs.plot);
    if (measuring && !tools::output_written("sfun")) return tools::exit_failure;
    const int files = int(!csv.empty()) + int(!mat.empty()) + int(!plot.empty());
    output::progress_bar bar("sfun run: writing", 0.0, files, o.quiet || files == 0 || result.table.rows() < 100000);
    int written = 0;
    const auto writing = [&](const std::string& file) {
      bar.set_label(fmt::format("sfun run: writing {} ({} of {})", file, written + 1, files));
      bar.update(written++);
    };
    if (!csv.empty()) writing(csv), output::write_csv(result.table, std::filesystem::path(csv));
    if (!mat.empty()) writing(mat), output::write_mat(result.table, mat);
    if (!plot.empty()) {
      writing(plot);
      output::plot_options p;
      p.signals = o.signals.empty() ? model.outputs.plot_signals : o.signals;
      output::write_plot(result.table, plot, p);
    }
    bar.finish();
    if (csv.empty() && mat.empty() && plot.empty() && !measuring) {
      output::write_csv(result.table, std::cout, "standard output");
      if (!tools::output_written("sfun")) return tools::exit_failure;
    }
  } catch (const std::exception& e) {
    std::cerr << "sfun run: " << e.what() << '\n';
    return tools::exit_failure;
  }
  // The whole run, the outputs written included.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (!o.quiet || stopped_at) {
    const size_t distinct = model.messages->distinct();
    const std::string span = !stopped_at             ? fmt::format("t = 0 to {} s", result.end_time)
                             : result.instants == 0 ? fmt::format("stopped at t = {} s before any instant completed", *stopped_at)
                                                    : fmt::format("stopped at t = {} s, rows up to t = {} s kept",
                                                                  *stopped_at, result.end_time);
    std::cerr << fmt::format("sfun run: {} block hits at {} instants, {}, {} rows logged, {:.3f} s wall; "
                             "{} distinct message{}\n",
                             result.hits, result.instants, span, result.table.rows(), wall, distinct,
                             distinct == 1 ? "" : "s");
  }
  return stopped_at ? run_failed : run_ok;
}

}  // namespace capfront::sfun
