/*
 * Turns the results of a finished run into an output::report and writes it as an HTML page. Both
 * entry points start from report_of, which fills in the title and the netlist's text. The
 * single-run form then adds tables and plots analysis by analysis, while the form for studies
 * passes the run table on to the analysis library.
 */
#include "netsim_report.h"

#include "output_file.h"
#include "picture_options.h"
#include "run_report.h"

#include <fmt/format.h>

#include <sstream>

namespace capfront::netsim {
namespace {

// A final newline adds no empty last line: "a\nb\n" gives two entries, and an empty text gives
// none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

output::report report_of(const run_options& o, const circuit::netlist& n) {
  output::report r;
  r.tool = "netsim run";
  r.title = n.title;
  r.source_name = o.netlist;
  r.source_text = tools::text_of(o.netlist);
  return r;
}

}  // namespace

void write_run_report(const run_options& o, const circuit::netlist& n, const circuit::simulation_result& result,
                      const std::string& measurement_lines, const std::string& summary) {
  auto r = report_of(o, n);
  r.summary = {summary};
  r.measurements = lines_of(measurement_lines);
  int tables = 0;
  // Counted ahead of the main loop because the link of each plot depends on the total: a lone
  // .tran links to out.csv, a .tran beside an .ac to out.tran.csv.
  for (const auto& a : result.results) tables += a.kind != "op" && a.kind != "pz" && a.kind != "sens";
  for (const auto& a : result.results) {
    const auto table = circuit::outputs_of(a);
    if (!a.printed.empty()) {  // .noise's totals and sources, .pz's poles and zeros
      output::report_table t{a.plotname, {"result"}, {}, {}};
      for (auto& line : lines_of(a.printed)) t.rows.push_back({std::move(line)});
      r.tables.push_back(std::move(t));
    }
    if (a.kind == "pz" || a.kind == "sens") continue;
    if (a.kind == "op") {
      output::report_table t{"Operating point", {"signal", "value", "unit"}, {}, {}};
      // An operating point has one value per signal, and at(0) throws std::out_of_range should a
      // column be empty.
      for (const auto& s : table.signals) t.rows.push_back({s.name, output::number_text(s.re.at(0)), s.unit});
      r.tables.push_back(std::move(t));
      continue;
    }
    r.plots.push_back({a.plotname, table, plot_options_for(o, a.kind),
                       o.csv ? tools::link_from(o.pictures.report, file_for(*o.csv, a.kind, tables > 1).string()) : ""});
  }
  tools::add_diagram(r, o.pictures);
  output::write_report(r, o.pictures.report);
}

void write_runs_report(const run_options& o, const circuit::netlist& n, const analysis::run_table& table,
                       double wall_seconds, const analysis::study_outputs& outputs) {
  auto r = report_of(o, n);
  r.summary = {fmt::format("{}: {} runs, {} failed, {:.3f} s", table.title, table.rows.size(), table.failed(),
                           wall_seconds)};
  // The diagram has to be added first, because the next line moves the report away.
  tools::add_diagram(r, o.pictures);
  analysis::write_runs_report(std::move(r), table, outputs, o.pictures.report);
}

}  // namespace capfront::netsim
