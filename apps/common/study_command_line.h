// The study options both tools' run commands share beyond the table's:
// --isolate, and the hidden option with which a tool starts itself as the
// child of one isolated run.
#pragma once

#include "study_request.h"

#include "cli_forward.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace capfront::tools {

void add_isolation_options(CLI::App& command, analysis::isolation_request& into);

// The words of this tool's command line, kept by parse_command_line: what
// an isolated run's child repeats.
void remember_command_line(int argc, char** argv);
const std::vector<std::string>& command_line();

namespace detail {
inline std::optional<std::int64_t> runs_of(const std::optional<std::int64_t>& mc) { return mc; }
inline std::optional<std::int64_t> runs_of(std::int64_t mc) { return mc > 0 ? std::optional(mc) : std::nullopt; }
inline std::string file_of(const std::optional<std::string>& file) { return file.value_or(""); }
inline std::string file_of(const std::string& file) { return file; }
inline std::optional<double> seconds_of(const std::optional<double>& limit) { return limit; }
inline std::optional<double> seconds_of(double limit) { return limit > 0 ? std::optional(limit) : std::nullopt; }
}  // namespace detail

// The study a tool's run options ask for: both tools name the fields alike
// (mc, seed, jobs, quiet, isolation, table, mat, summary, quantiles, limits,
// histograms, scatters, max_memory); a tool's time limit of one run
// (time_limit), where it has one, is an isolated child's too.
template <class Options>
analysis::study_request study_request_of(const Options& o) {
  analysis::study_request r;
  r.monte_carlo = detail::runs_of(o.mc);
  r.seed = o.seed;
  r.jobs = o.jobs;
  r.quiet = o.quiet;
  r.isolation = o.isolation;
  r.isolation.command = command_line();
  if constexpr (requires { o.time_limit; }) r.isolation.time_limit = detail::seconds_of(o.time_limit);
  r.table = detail::file_of(o.table);
  r.mat = detail::file_of(o.mat);
  r.summary = o.summary;
  r.quantiles = o.quantiles;
  r.limits = o.limits;
  r.histograms = o.histograms;
  r.scatters = o.scatters;
  r.max_memory = detail::file_of(o.max_memory);  // a text, like a file's name
  return r;
}

// For a single run given an option that only a study takes: the exit status
// 2, the message on standard error after "TOOL: ".
std::optional<int> refuse_study_options(const analysis::study_request& request, std::string_view tool);

// For a sweep or Monte Carlo given the outputs of one run's table (each
// option's name and whether it was given): throws std::invalid_argument
// naming those given and saying where a study's results go instead.
void refuse_one_run_outputs(std::initializer_list<std::pair<const char*, bool>> options);

}  // namespace capfront::tools
