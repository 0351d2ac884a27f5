/*
 * Builds the HTML report for a single run or for a table of runs. Both writers take the common
 * head from report_of, add their own content and the diagram, and write to the path in
 * o.pictures.report.
 */
#include "sfun_report.h"

#include "decimal_number.h"
#include "output_file.h"
#include "picture_options.h"
#include "run_report.h"

#include <sstream>

namespace capfront::sfun {
namespace {

output::report report_of(const run_options& o, const std::string& title, const std::string& summary) {
  output::report r;
  r.tool = "sfun run";
  r.title = title;
  r.source_name = o.model;
  r.source_text = tools::text_of(o.model);
  if (!summary.empty()) r.summary = {summary};
  return r;
}

}  // namespace

output::plot_options plot_options_for(const run_options& o, const std::vector<std::string>& model_signals) {
  // Names given with --signals replace the model's list; the two are not merged.
  return tools::plot_options_of(o.signals.empty() ? model_signals : o.signals, o.pictures, decimal_number);
}

void write_run_report(const run_options& o, const std::string& title, const output::signal_table& table,
                      const std::string& measurement_lines, const std::string& summary, const std::string& csv) {
  auto r = report_of(o, title, summary);
  std::istringstream lines(measurement_lines);
  // One entry per line: "a\nb\n" gives two, since getline yields no empty line after the last
  // newline, and empty text gives none.
  for (std::string line; std::getline(lines, line);) r.measurements.push_back(line);
  // The page is zoomable: every logged signal unless --signals names some.
  r.plots.push_back({"Logged signals", table, plot_options_for(o, {}), tools::link_from(o.pictures.report, csv)});
  tools::add_diagram(r, o.pictures);
  output::write_report(r, o.pictures.report);
}

void write_runs_report(const run_options& o, const std::string& title, const analysis::run_table& table,
                       const std::string& summary, const analysis::study_outputs& outputs) {
  auto r = report_of(o, title, summary);
  tools::add_diagram(r, o.pictures);
  // The report is moved away here, so the diagram has to be in it already.
  analysis::write_runs_report(std::move(r), table, outputs, o.pictures.report);
}

}  // namespace capfront::sfun
