/*
 * Splits the outputs of a run between CSV writers fed during the run and files written afterwards
 * from the kept table. The calls go plan, open, the run, finish_streams, write_kept: plan settles
 * stream_standard_output_, which open and write_kept both read, so a table on standard output is
 * written by just one of them.
 */
#include "run_outputs.h"

#include "logged_size.h"
#include "memory_budget.h"
#include "standard_output.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace capfront::sfun {

run_outputs::run_outputs(std::string csv, std::string mat, std::string plot, bool measuring, bool reporting)
    : csv_(std::move(csv)), mat_(std::move(mat)), plot_(std::move(plot)), measuring_(measuring), reporting_(reporting) {}

void run_outputs::plan(const blocks::model& m, const blocks::block_schedule& s, std::uint64_t budget) {
  if (m.logged.empty()) return;
  const auto [rows, values] = logged_size_of(m, s);
  // The estimate counts an instant shared by several rates once for each.
  if (!csv_.empty()) output::check_streamed_rows(rows / double(std::max<std::size_t>(1, s.rates.size())), values, csv_, "-o");
  if (!needs_rows()) {
    // The size is taken in double so that a huge estimate cannot wrap: 1,000,000 rows of 4 values
    // at 8 bytes each come to 32,000,000 bytes, streamed under a smaller budget.
    stream_standard_output_ = rows * double(values) * sizeof(double) > double(budget);
    return;
  }
  std::vector<std::string> needs;
  if (!mat_.empty()) needs.push_back("the MAT-file");
  if (!plot_.empty()) needs.push_back("the plot");
  if (measuring_) needs.push_back("the measurements (on a copy of the table)");
  if (reporting_) needs.push_back("the report");
  const std::string needed_by =
      needs.size() == 1 ? needs[0]
                        : fmt::format("{} and {}", fmt::join(needs.begin(), needs.end() - 1, ", "), needs.back());
  // Measuring works on a second copy, so 4 values a row are counted as 8.
  output::check_kept_rows(rows, values * (measuring_ ? 2 : 1), budget, needed_by);
}

void run_outputs::open(output::signal_table& table) {
  table.keep_rows = keeps_rows();
  if (!csv_.empty()) streams_.push_back(output::stream_csv(table, std::filesystem::path(csv_)));
  if (to_standard_output() && stream_standard_output_) streams_.push_back(output::stream_csv(table, output::standard_output(), "standard output"));
  // The table gets bare pointers; streams_ keeps ownership until finish_streams.
  for (const auto& s : streams_) table.streams.push_back(s.get());
}

void run_outputs::finish_streams(output::signal_table& table) {
  table.pass_rows();
  // Detached only after pass_rows, which still needs the writers, and before streams_ is cleared,
  // which would leave the table with dangling pointers.
  table.streams.clear();
  for (const auto& s : streams_) s->finish();
  streams_.clear();
}

std::vector<std::string> run_outputs::kept_files() const {
  std::vector<std::string> files;
  // Same order as write_kept, so the names match its calls of `writing`.
  for (const auto* f : {&mat_, &plot_})
    if (!f->empty()) files.push_back(*f);
  return files;
}

void run_outputs::write_kept(const output::signal_table& table, const output::plot_options& plot,
                             const std::function<void(const std::string& file)>& writing) const {
  if (!mat_.empty()) {
    if (writing) writing(mat_);
    output::write_mat(table, mat_);
  }
  if (!plot_.empty()) {
    if (writing) writing(plot_);
    output::write_plot(table, plot_, plot);
  }
  if (to_standard_output() && !stream_standard_output_) output::write_csv(table, output::standard_output(), "standard output");
}

}  // namespace capfront::sfun
