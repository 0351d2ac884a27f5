/*
 * Sorts the outputs of each analysis into those that take rows as they are made and those that
 * need the whole table, and writes both. open is called for an analysis before its rows exist: it
 * estimates their number, checks the limits, attaches the streams and sets keep_rows.
 * finish_streams then sends the last rows and closes the streams, and write_kept comes last, after
 * the measurements, and writes from the tables in memory. streams_ has one entry per analysis in
 * the order of the results, and the two are matched by index.
 */
#include "run_outputs.h"

#include "memory_budget.h"
#include "netsim_report.h"
#include "output_checks.h"
#include "standard_output.h"
#include "transfer_function.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace capfront::netsim {

double expected_rows(const circuit::analysis& a) {
  // The steps that fit, plus the row at the start: tstart 0, tstop 10 and tstep 3 give floor(3.33)
  // + 1 = 4 rows.
  if (a.tran) return std::floor((a.tran->tstop - a.tran->tstart) / a.tran->tstep) + 1.0;
  // An outer sweep multiplies the count: 0 to 5 by 1 inside 0 to 2 by 1 gives 6 * 3 = 18 rows. The
  // absolute value lets a downward sweep count the same.
  if (a.dc)
    return (std::floor(std::abs((a.dc->stop - a.dc->start) / a.dc->step)) + 1.0) *
           (a.dc->outer ? std::floor(std::abs((a.dc->outer->stop - a.dc->outer->start) / a.dc->outer->step)) + 1.0 : 1.0);
  if (a.ac || a.noise) {
    using spacing = circuit::ac_analysis::spacing;
    // Linear spacing takes points as the total; the others take it per decade or octave. Ten per
    // decade from 1 to 1000 give 10 * 3 + 1 = 31 rows.
    const auto& band = a.ac ? *a.ac : a.noise->band;
    const double ratio = band.fstop / band.fstart, points = band.points;
    return band.kind == spacing::lin   ? points
           : band.kind == spacing::dec ? std::floor(points * std::log10(ratio)) + 1.0
                                       : std::floor(points * std::log2(ratio)) + 1.0;
  }
  return 1.0;
}

namespace {

bool measured(const circuit::netlist& n, const std::string& kind) {
  const std::string_view kinds[] = {"tran", "ac", "dc", "op", "noise"};  // in the order of analysis_kind
  for (const auto& card : n.measurements)
    if (kinds[static_cast<int>(card.spec.analysis)] == kind) return true;
  return false;
}

}  // namespace

run_outputs::run_outputs(const run_options& o, const circuit::netlist& n, std::uint64_t budget)
    : o_(o), n_(n), budget_(budget) {
  several_ = several_tables(n, "-o");
  several_files_ = several_tables(n, "--raw");
}

void run_outputs::open(const circuit::analysis& a, circuit::analysis_result& r) {
  // The entry is made before the early return below, so an analysis that streams nothing still
  // holds its place; without it finish_streams would pair later streams with the wrong tables.
  auto& streams = streams_.emplace_back();
  auto& table = r.table;
  if (r.kind == "op" || r.kind == "tf" || r.kind == "pz" || r.kind == "sens") return;
  std::size_t values = 1;
  for (const auto& s : table.signals) values += s.complex ? 2 : 1;
  const double rows = expected_rows(a), bytes = rows * double(values) * sizeof(double);
  if (o_.csv) output::check_streamed_rows(rows, values, file_for(*o_.csv, r.kind, several_), "-o");
  if (o_.raw) output::check_streamed_rows(rows, values, file_for(*o_.raw, r.kind, several_files_), "--raw");
  const bool raw_in_place = o_.raw && output::written_in_place(file_for(*o_.raw, r.kind, several_files_));
  std::vector<std::string> needs;
  if (o_.mat) needs.push_back("the MAT-file");
  if (o_.plot) needs.push_back("the plot");
  if (measured(n_, r.kind)) needs.push_back("the ." + r.kind + " measurements");
  if (r.kind == "tran" && !n_.fourier.empty() && !fourier_kept_) {  // .four reads the first transient
    needs.push_back("the .four cards");
    fourier_kept_ = true;
  }
  if (raw_in_place) needs.push_back("a rawfile to a device");
  if (!o_.pictures.report.empty()) needs.push_back("the report");
  if (!needs.empty())
    output::check_kept_rows(rows, values, budget_,
                            fmt::format("{} of the .{} analysis", fmt::join(needs, ", "), r.kind));
  // A table wanted only on standard output is not refused for its size: over the budget it is
  // streamed. At 1,000,000 rows of 3 values it takes 24,000,000 bytes, so a budget below that
  // streams it.
  const bool stream_standard_output = to_standard_output() && bytes > double(budget_);
  table.keep_rows = !needs.empty() || (to_standard_output() && !stream_standard_output);

  if (o_.csv) streams.push_back(output::stream_csv(table, file_for(*o_.csv, r.kind, several_), r.outputs));
  if (stream_standard_output) {
    if (tables_streamed_++ > 0) output::standard_output() << '\n';
    streams.push_back(output::stream_csv(table, output::standard_output(), "standard output", r.outputs));
  }
  if (o_.raw && !raw_in_place)
    streams.push_back(output::stream_raw(table, file_for(*o_.raw, r.kind, several_files_), r.plotname, r.outputs));
  // The table gets plain pointers; streams_ keeps the ownership.
  for (const auto& s : streams) table.streams.push_back(s.get());
}

void run_outputs::finish_streams(circuit::simulation_result& result) {
  for (std::size_t k = 0; k < result.results.size() && k < streams_.size(); ++k) {
    auto& table = result.results[k].table;
    // The order matters: the remaining rows go out while the streams are attached, and the table
    // drops its pointers before streams_.clear() destroys the streams.
    table.pass_rows();
    table.streams.clear();
    for (const auto& s : streams_[k]) s->finish();
  }
  streams_.clear();
}

void run_outputs::write_transfer_function(const circuit::analysis_result& r, const circuit::tf_analysis& tf) const {
  if (o_.raw)
    output::write_raw(circuit::transfer_function_file(r.table, tf, true), file_for(*o_.raw, r.kind, several_files_),
                      r.plotname);
  if (o_.mat) {
    const auto t = circuit::transfer_function_file(r.table, tf, false);
    output::write_mat(t, file_for(*o_.mat, r.kind, several_files_), {t.x_name});
  }
}

void run_outputs::write_kept(circuit::simulation_result& result) {
  bool first = true;
  for (auto& r : result.results) {
    // Columns past r.outputs serve the measurements, so this cut must not come before they are
    // evaluated.
    r.table.signals.resize(r.outputs);  // what the files get
    if (r.kind == "pz" || r.kind == "sens") {  // printed only, as .op is
      output::standard_output() << r.printed;
      continue;
    }
    if (r.kind == "op" || r.kind == "tf") {
      for (const auto& s : r.table.signals) output::standard_output() << s.name << " = " << fmt::format("{}", s.re.at(0)) << '\n';
      // The result's index, found from its address, is also its card's index in n_.analyses; r
      // must therefore stay a reference into result.results, not a copy.
      if (r.kind == "tf") write_transfer_function(r, *n_.analyses.at(std::size_t(&r - result.results.data())).tf);
      continue;
    }
    if (to_standard_output() && r.table.keep_rows) {
      if (!first) output::standard_output() << '\n';
      output::write_csv(r.table, output::standard_output(), "standard output");
    }
    // Set only here, past the kinds that continue above, so .op or .tf lines put no blank line
    // before the first table.
    first = false;
    for (const auto& note : r.notes) std::cerr << "netsim: note: " << note << '\n';
    output::standard_output() << r.printed;
    if (o_.raw && output::written_in_place(file_for(*o_.raw, r.kind, several_files_)))
      output::write_raw(r.table, file_for(*o_.raw, r.kind, several_files_), r.plotname);
    if (o_.mat)
      output::write_mat(r.table, file_for(*o_.mat, r.kind, several_files_),
                        {r.kind == "ac" || r.kind == "noise" ? "f" : r.kind == "dc" ? "x" : "t"});
    if (o_.plot) output::write_plot(r.table, file_for(*o_.plot, r.kind, several_), plot_options_for(o_, r.kind));
  }
}

}  // namespace capfront::netsim
