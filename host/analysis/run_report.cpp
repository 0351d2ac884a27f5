/*
 * Turns a run table into the parts of a report: a statistics table, a capped table of rows, and
 * charts held as scaled points. Each chart builder returns nothing when it has no finite point to
 * show, so such a column appears in the tables alone. Limit lines are scaled with the points,
 * while yields are computed from the stored values. The parts are appended to a report the caller
 * supplies, statistics first, and it is written to a file only after they are all in.
 */
#include "run_report.h"

#include "output_file.h"
#include "study_request.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;

namespace capfront::analysis {
namespace {

// Cells follow the order of the header and are taken from the row as they are. They line up only
// if each row has one value per name, which run_farm ensures by padding.
output::report_table run_rows(const run_table& table) {
  output::report_table t;
  t.heading = table.title.empty() ? "Runs" : table.title;
  t.header = {"run"};
  for (const auto* names : {&table.parameter_names, &table.measurement_names})
    t.header.insert(t.header.end(), names->begin(), names->end());
  t.header.push_back("failure");
  for (const auto& row : table.rows) {
    // Tested before a row is added, so a table of exactly 2000 runs is shown whole without a note,
    // and one of 2001 shows 2000 with it.
    if (t.rows.size() == report_run_rows) {
      t.note = fmt::format("the first {} of {} runs; the run table (--table, --mat) has them all", report_run_rows,
                           table.rows.size());
      break;
    }
    std::vector<std::string> cells{std::to_string(row.run)};
    for (const auto* values : {&row.parameters, &row.measurements})
      for (double v : *values) cells.push_back(output::number_text(v));
    cells.push_back(row.failure);
    t.rows.push_back(std::move(cells));
  }
  return t;
}

// Six digits read at a glance; the run table has every digit.
std::string shown(double v) { return std::isfinite(v) ? fmt::format("{:.6g}", v) : "-"; }

// What --summary prints, one row a column.
output::report_table statistics(const run_table& table, const study_outputs& o) {
  static const std::vector<double> usual{0.05, 0.5, 0.95};
  const auto& quantiles = o.quantiles.empty() ? usual : o.quantiles;
  output::report_table t;
  t.heading = "Statistics";
  t.header = {"column", "unit", "n", "failed", "mean", "deviation", "min", "max"};
  // Quantiles are fractions and are headed as percentages: 0.05 becomes "q5%".
  for (double p : quantiles) t.header.push_back(fmt::format("q{}%", 100.0 * p));
  // These two columns exist only when some limit was given. The same condition below adds two
  // cells to each row, blank for a column without limits, to keep the rows as long as the header.
  if (!o.limits.empty()) t.header.insert(t.header.end(), {"limits", "yield"});
  std::vector<std::string> names = table.parameter_names;
  names.insert(names.end(), table.measurement_names.begin(), table.measurement_names.end());
  for (const auto& name : names) {
    const auto values = table.column(name);
    const auto s = summarize(values);
    std::vector<std::string> row{name, table.unit_of(name), std::to_string(s.count), std::to_string(s.missing),
                                 shown(s.mean), shown(s.deviation), shown(s.min), shown(s.max)};
    for (double p : quantiles) row.push_back(shown(quantile(values, p)));
    if (!o.limits.empty()) {
      const auto bound = std::find_if(o.limits.begin(), o.limits.end(), [&](const named_limits& l) { return l.name == name; });
      row.push_back(bound == o.limits.end() ? "" : fmt::format("[{}, {}]", bound->bounds.low ? shown(*bound->bounds.low) : "-inf",
                                                               bound->bounds.high ? shown(*bound->bounds.high) : "inf"));
      row.push_back(bound == o.limits.end() ? "" : shown(yield(values, bound->bounds)));
    }
    t.rows.push_back(std::move(row));
  }
  return t;
}

// The pointer refers into `o` and is valid only while its limits stay unchanged. It is null for a
// column without limits, which add_limits accepts.
const limits* limits_on(const study_outputs& o, std::string_view column) {
  for (const auto& l : o.limits)
    if (l.name == column) return &l.bounds;
  return nullptr;
}

// The limits of a column as lines across a chart, and the yield beside.
void add_limits(output::report_chart& c, const limits* bounds, char axis, double factor, std::span<const double> values,
                std::string_view unit) {
  if (!bounds) return;
  // Only the lines are scaled; `values` must be passed unscaled to match the bounds in the yield.
  for (const auto& b : {bounds->low, bounds->high})
    if (b) c.limits.push_back({axis, *b * factor});
  // A scatter calls this once per axis, so a second yield is joined to the first with a semicolon.
  c.note += (c.note.empty() ? "" : "; ") + yield_text(values, *bounds, unit);
}

std::optional<output::report_chart> histogram_chart(const run_table& table, const std::string& column,
                                                    const study_outputs& o) {
  const auto values = table.column(column);
  const auto h = histogram_of(values);
  if (h.values.empty()) return std::nullopt;  // no finite value: the table shows why
  const auto axis = study_axis_of(h.values, column, table.unit_of(column));
  output::report_chart c{fmt::format("histogram of {}", column), true, axis.label, "runs", {}, {}, {}, ""};
  // The chart takes bin edges, one more than there are counts: 10 bins give 11 x values and 10 y
  // values. The gnuplot histogram is given bin centres instead.
  for (std::size_t b = 0; b <= h.counts.size(); ++b) c.x.push_back((h.low + static_cast<double>(b) * h.width) * axis.factor);
  for (long n : h.counts) c.y.push_back(static_cast<double>(n));
  // The whole column is passed, not just the binned values, so runs without a finite value reach
  // the yield too.
  add_limits(c, limits_on(o, column), 'x', axis.factor, values, axis.unit);
  return c;
}

std::optional<output::report_chart> scatter_chart(const run_table& table, const std::string& x, const std::string& y,
                                                  const study_outputs& o) {
  const auto xs = table.column(x), ys = table.column(y);
  const auto ax = study_axis_of(xs, x, table.unit_of(x)), ay = study_axis_of(ys, y, table.unit_of(y));
  output::report_chart c{fmt::format("{} against {}", y, x), false, ax.label, ay.label, {}, {}, {}, ""};
  for (std::size_t k = 0; k < xs.size(); ++k)
    if (std::isfinite(xs[k]) && std::isfinite(ys[k])) {
      c.x.push_back(xs[k] * ax.factor);
      c.y.push_back(ys[k] * ay.factor);
    }
  // Decided after filtering: both columns may have values and still share no run where both are
  // finite.
  if (c.x.empty()) return std::nullopt;
  add_limits(c, limits_on(o, x), 'x', ax.factor, xs, ax.unit);
  add_limits(c, limits_on(o, y), 'y', ay.factor, ys, ay.unit);
  return c;
}

}  // namespace

// The text is also a key: add_runs compares a table's title with it to recognise a plain sweep.
// Titles should therefore be made by this function, not typed out elsewhere. With neither flag set
// it gives "sweep runs".
std::string runs_title(bool monte_carlo, bool sweep) {
  if (monte_carlo && sweep) return "Monte Carlo runs over a sweep";
  return monte_carlo ? "Monte Carlo runs" : "sweep runs";
}

void add_runs(output::report& report, const run_table& table, const study_outputs& outputs) {
  report.tables.push_back(statistics(table, outputs));
  report.tables.push_back(run_rows(table));
  // A sweep over one value has a natural x axis, so each measurement is drawn against it. A Monte
  // Carlo with one parameter has another title and gets histograms.
  const bool one_sweep = table.parameter_names.size() == 1 && table.title == runs_title(false, true);
  for (const auto& m : table.measurement_names) {
    auto chart = one_sweep ? scatter_chart(table, table.parameter_names[0], m, outputs) : histogram_chart(table, m, outputs);
    if (chart) report.charts.push_back(std::move(*chart));
  }
  // The first column is x, the second y. A pair with no finite point is passed over, but an
  // unknown column name throws from column().
  for (const auto& s : outputs.scatters)
    if (auto chart = scatter_chart(table, s.columns[0], s.columns[1], outputs)) report.charts.push_back(std::move(*chart));
}

// The report is taken by value, so the parts added here do not show up in a report the caller
// keeps.
void write_runs_report(output::report report, const run_table& table, const study_outputs& outputs,
                       const fs::path& file) {
  add_runs(report, table, outputs);
  output::write_report(report, file);
}

}  // namespace capfront::analysis
