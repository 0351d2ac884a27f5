/*
 * Reads a run table by column and writes it as CSV, as a MAT-file or as one summary line per
 * column. Parameters come before measurements throughout, and each writer walks a row's two
 * vectors in the order column_names gives, so the two must change together. The writers refuse a
 * row of the wrong length before they put anything out, while column() fills a short row with NaN.
 * Limits typed on a command line are also parsed here, and the summary turns them into yields.
 */
#include "run_table.h"

#include "output_file.h"
#include "table_writers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>

namespace capfront::analysis {
namespace {

std::vector<std::string> column_names(const run_table& table) {
  auto names = table.parameter_names;
  names.insert(names.end(), table.measurement_names.begin(), table.measurement_names.end());
  return names;
}

// Throws unless every row has one value per column.
void check_rows(const run_table& table, std::string_view where) {
  // Stops at the first row that does not fit. The writers depend on this: a short row would shift
  // later CSV cells, failure message included, under the wrong names.
  for (const auto& row : table.rows)
    if (row.parameters.size() != table.parameter_names.size() ||
        row.measurements.size() != table.measurement_names.size())
      throw output::output_error(fmt::format("{}: run {} has {} drawn values and {} measurements, not {} and {}", where,
                                             row.run, row.parameters.size(), row.measurements.size(),
                                             table.parameter_names.size(), table.measurement_names.size()));
}

// A number in a summary: as short as reads back the same.
std::string shown(double value) { return std::isnan(value) ? "nan" : fmt::format("{}", value); }

}  // namespace

// Only the message marks a failed run. A completed run with NaN among its measurements is not
// counted.
std::size_t run_table::failed() const {
  return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](auto& r) { return !r.failure.empty(); }));
}

// If a name stands in both lists, the parameter is the one returned.
std::vector<double> run_table::column(std::string_view name) const {
  std::vector<double> values;
  auto p = std::find(parameter_names.begin(), parameter_names.end(), name);
  auto m = std::find(measurement_names.begin(), measurement_names.end(), name);
  if (p == parameter_names.end() && m == measurement_names.end())
    throw std::invalid_argument(
        fmt::format("no column '{}' in the run table; it has: {}", name, fmt::join(column_names(*this), ", ")));
  for (const auto& row : rows) {
    const auto& from = p != parameter_names.end() ? row.parameters : row.measurements;
    auto k = static_cast<std::size_t>(p != parameter_names.end() ? p - parameter_names.begin()
                                                                 : m - measurement_names.begin());
    // The result has one entry per row whatever the row's length, so entry k of two columns
    // belongs to the same run; the scatter plots pair them that way.
    values.push_back(k < from.size() ? from[k] : std::nan(""));
  }
  return values;
}

void write_runs_csv(const run_table& table, std::ostream& out, std::string_view where) {
  check_rows(table, where);
  // Cleared so that the reason given in the error below is not left over from some earlier call.
  errno = 0;
  std::string line = "run";
  for (const auto& name : column_names(table)) {
    line += ',';
    line += output::csv_field(name);
  }
  out << line << ",failure\n";
  // The loop ends as soon as the stream fails, rather than formatting the remaining rows for
  // nothing.
  for (std::size_t r = 0; r < table.rows.size() && out; ++r) {
    const auto& row = table.rows[r];
    line = std::to_string(row.run);
    for (const auto* values : {&row.parameters, &row.measurements})
      for (double v : *values) {
        line += ',';
        line += output::number_text(v);
      }
    out << line << ',' << output::csv_field(row.failure) << '\n';
  }
  // Flushed before the test, because an error such as a full disk may show only when buffered text
  // is written out.
  out.flush();
  if (!out)
    throw output::output_error(
        fmt::format("cannot write the run table to {}: {}", where, output::failure_reason(errno)));
}

// The path serves as `where`, so shape and write errors name the file.
void write_runs_csv(const run_table& table, const std::filesystem::path& file) {
  output::write_file(file, [&](std::ostream& out) { write_runs_csv(table, out, file.string()); });
}

void write_runs_mat(const run_table& table, const std::filesystem::path& file) {
  check_rows(table, file.string());
  output::signal_table columns;
  columns.title = table.title.empty() ? "runs" : table.title;
  columns.x_name = "run";
  // One empty signal per column, in table order. Only the real part is filled below.
  for (const auto& name : column_names(table)) columns.signals.push_back({name, false, {}, {}});
  output::text_column failures{"failure", {}};
  for (const auto& row : table.rows) {
    columns.x.push_back(static_cast<double>(row.run));
    // k runs on from the parameters into the measurements: with 2 and 3 of them it goes from 0 to
    // 4. The check at the top keeps it within `signals`.
    std::size_t k = 0;
    for (double v : row.parameters) columns.signals[k++].re.push_back(v);
    for (double v : row.measurements) columns.signals[k++].re.push_back(v);
    failures.texts.push_back(row.failure);
  }
  output::write_mat(columns, file, {.x_variable = "run"}, {&failures, 1});
}

parsed<named_limits> parse_limits(std::string_view text, const number_reader& number) {
  // The name ends at the first equals sign and the bounds split at the last colon, so a name may
  // contain colons: "v:out=0:1" gives "v:out", 0 and 1. In "v:out=5" the only colon comes before
  // the equals sign, and the text is rejected.
  auto equals = text.find('='), colon = text.rfind(':');
  if (equals == std::string_view::npos || equals == 0 || colon == std::string_view::npos || colon < equals)
    return parse_error<named_limits>(fmt::format("limits '{}': write NAME=LOW:HIGH (one bound may be empty)", text));
  named_limits out{std::string(text.substr(0, equals)), {}};
  // An empty side is accepted and leaves the bound unset. Any other text must read as a finite
  // number; an open end is written by leaving the side empty, not as infinity.
  auto bound = [&](std::string_view side, std::optional<double>& into) {
    if (side.empty()) return true;
    into = number(side);
    return into && std::isfinite(*into);
  };
  auto low = text.substr(equals + 1, colon - equals - 1), high = text.substr(colon + 1);
  if (!bound(low, out.bounds.low) || !bound(high, out.bounds.high))
    return parse_error<named_limits>(fmt::format("limits '{}': '{}' is not a number", text,
                                                 out.bounds.low || low.empty() ? high : low));
  // Reached by "gain=:", where both sides are empty and would limit nothing.
  if (!out.bounds.low && !out.bounds.high)
    return parse_error<named_limits>(fmt::format("limits '{}': give a low bound, a high bound or both", text));
  // Equal bounds are allowed.
  if (out.bounds.low && out.bounds.high && *out.bounds.low > *out.bounds.high)
    return parse_error<named_limits>(fmt::format("limits '{}': the low bound is above the high one", text));
  return {out, {}};
}

std::string run_table::unit_of(std::string_view name) const {
  for (const auto& [names, units] : {std::pair{&parameter_names, &parameter_units}, {&measurement_names, &measurement_units}})
    for (std::size_t k = 0; k < names->size() && k < units->size(); ++k)
      if ((*names)[k] == name) return (*units)[k];
  return "";
}

std::string summary_lines(const run_table& table, std::span<const double> quantiles,
                          std::span<const named_limits> bounds) {
  auto names = column_names(table);
  // All limits are checked before the first line is built, so a misspelt name is reported instead
  // of silently giving no yield.
  for (const auto& b : bounds)
    if (std::find(names.begin(), names.end(), b.name) == names.end())
      throw std::invalid_argument(fmt::format("limits on '{}', which the run table lacks; it has: {}", b.name,
                                              fmt::join(names, ", ")));
  std::string lines;
  for (const auto& name : names) {
    auto values = table.column(name);
    auto s = summarize(values);
    // Both counts come from this column's own values, not from the failure messages, so they can
    // differ between columns and from failed().
    lines += fmt::format("{}: n = {}, failed = {}, mean = {}, sd = {}, min = {}, max = {}", name, s.count, s.missing,
                         shown(s.mean), shown(s.deviation), shown(s.min), shown(s.max));
    // Only the quantiles asked for are printed; an empty list prints none, whereas the report
    // falls back on 5, 50 and 95 %.
    for (double p : quantiles) lines += fmt::format(", q{}% = {}", 100.0 * p, shown(quantile(values, p)));
    // There is no break on a match, so a column with two sets of limits gets two yields. The
    // report's statistics show the first alone.
    for (const auto& b : bounds)
      if (b.name == name)
        lines += fmt::format(", yield = {} in [{}, {}]", shown(yield(values, b.bounds)),
                             b.bounds.low ? shown(*b.bounds.low) : "-inf", b.bounds.high ? shown(*b.bounds.high) : "inf");
    lines += '\n';
  }
  return lines;
}

}  // namespace capfront::analysis
