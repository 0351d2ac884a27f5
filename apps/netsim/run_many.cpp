#include "run_many.h"

#include "circuit.h"
#include "output_file.h"
#include "plugin_library.h"
#include "run_farm.h"
#include "simulation.h"

#include <fmt/format.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace capfront::netsim {

namespace {

std::optional<double> spice_number(std::string_view text) { return circuit::parse_spice_number(text); }

// What every run shares, read once: the sweeps, the tolerances and the names.
struct plan {
  analysis::sweep_grid grid;
  std::vector<analysis::toleranced_parameter> tolerances;
  std::int64_t draws = 1;  // per sweep point
  analysis::run_table shape;
};

plan plan_of(const run_options& o, const circuit::netlist& n) {
  plan p;
  for (const auto& s : n.steps) p.grid.sweeps.push_back(s.values);
  p.shape.parameter_names = p.grid.names();
  if (o.mc) {
    if (*o.mc < 1) throw std::invalid_argument("--mc wants a number of runs from 1");
    p.draws = *o.mc;
    for (const auto& t : n.tolerances) {
      for (const auto& s : n.steps)
        if (s.values.name == t.name)
          throw circuit::netlist_error(t.where, ".tol: '" + t.name + "' is stepped as well");
      p.tolerances.push_back({t.name, *circuit::tolerance_target_value(n, t.name), t.tol});
      p.shape.parameter_names.push_back(t.name);
    }
    if (const auto fault = analysis::check_parameters(p.tolerances); !fault.empty())
      throw circuit::netlist_error(n.tolerances.front().where, ".tol: " + fault);
  }
  for (const auto& card : n.measurements)
    for (auto& name : analysis::result_names(card.spec)) p.shape.measurement_names.push_back(name);
  return p;
}

// One run: its sweep point and draws into the netlist, its statements
// evaluated again so that the expressions follow the .param values; its own
// circuit and component instances.
struct one_run {
  const run_options& o;
  const circuit::netlist& nominal;
  const plan& p;
  const std::vector<std::filesystem::path>& folders;
  circuit::component_cache& loaded;
  std::vector<std::string>& lines;  // per run: its measurement lines

  void operator()(std::int64_t run, analysis::run_row& row) const {
    const auto point = p.grid.point(run / p.draws);
    const auto drawn = analysis::draw(p.tolerances, o.seed, run % p.draws);
    row.parameters = point;
    row.parameters.insert(row.parameters.end(), drawn.begin(), drawn.end());
    circuit::parameter_values values;
    for (std::size_t k = 0; k < point.size(); ++k) values[p.grid.sweeps[k].name] = point[k];
    for (std::size_t k = 0; k < drawn.size(); ++k) values[p.tolerances[k].name] = drawn[k];
    const auto n = circuit::netlist_at(nominal, values);
    auto c = circuit::elaborate(n, folders, loaded);
    const auto result = circuit::simulate(n, *c, {});
    const auto measured = circuit::measure_cards(n, result);
    std::string text;
    for (std::size_t k = 0; k < measured.size(); ++k) {
      text += analysis::result_lines(n.measurements[k].spec, measured[k]);
      const auto count = analysis::result_names(n.measurements[k].spec).size();
      for (std::size_t j = 0; j < count; ++j)
        row.measurements.push_back(measured[k].ok() ? measured[k].values.at(j) : std::numeric_limits<double>::quiet_NaN());
    }
    lines[static_cast<std::size_t>(run)] = std::move(text);
  }
};

// A point's measurement lines; a run done on another rank has only its row.
std::string lines_of(const analysis::run_table& table, const analysis::run_row& row, const std::string& kept) {
  if (!kept.empty()) return kept;
  std::string text;
  for (std::size_t k = 0; k < table.measurement_names.size(); ++k)
    text += table.measurement_names[k] + " = " +
            (!row.failure.empty()              ? "FAILED (the run failed: " + row.failure + ")"
             : std::isnan(row.measurements[k]) ? std::string("FAILED (measured on another rank)")
                                             : output::number_text(row.measurements[k])) + "\n";
  return text;
}

std::pair<std::string, std::string> name_and_file(const std::string& option, const std::string& text) {
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
    throw std::invalid_argument(option + " wants " + (option == "--hist" ? "NAME" : "X,Y") + "=file.png, not '" + text + "'");
  return {text.substr(0, eq), text.substr(eq + 1)};
}

}  // namespace

int run_many(const run_options& o, const circuit::netlist& nominal) {
  const plan p = plan_of(o, nominal);
  std::vector<analysis::named_limits> limits;
  for (const auto& text : o.limits) {
    auto parsed = analysis::parse_limits(text, spice_number);
    if (!parsed) throw std::invalid_argument("--limit: " + parsed.error);
    limits.push_back(*parsed.value);
  }
  if (o.mc && nominal.tolerances.empty() && analysis::farm_root())
    std::cerr << "netsim: warning: --mc with no .tol card: every run is the nominal circuit\n";
  const auto folders = plugin_search_folders(o.plugin_path);
  circuit::component_cache loaded;
  {  // the nominal circuit elaborates, and every output and measured signal is in it
    auto c = circuit::elaborate(nominal, folders, loaded);
    circuit::check_outputs(nominal, *c);
  }
  const std::int64_t count = p.grid.size() * p.draws;
  std::vector<std::string> lines(static_cast<std::size_t>(count));
  const auto table = analysis::run_farm(p.shape, count, one_run{o, nominal, p, folders, loaded, lines},
                                        {o.jobs, o.quiet, o.mc ? "Monte Carlo" : ".step"});
  if (!analysis::farm_root()) return 0;

  if (!o.mc) {
    for (const auto& row : table.rows) {
      std::string point;
      for (std::size_t k = 0; k < table.parameter_names.size(); ++k)
        point += fmt::format(" {}={}", table.parameter_names[k], output::number_text(row.parameters[k]));
      std::cout << ".step" << point << '\n' << lines_of(table, row, lines[static_cast<std::size_t>(row.run)]);
    }
  }
  for (const auto& row : table.rows)
    if (!row.failure.empty()) std::cerr << "netsim: run " << row.run << " failed: " << row.failure << '\n';
  if (o.table) analysis::write_runs_csv(table, *o.table);
  else if (o.mc && !o.mat) analysis::write_runs_csv(table, std::cout, "standard output");
  if (o.mat) analysis::write_runs_mat(table, *o.mat);
  for (const auto& h : o.histograms) {
    const auto [name, file] = name_and_file("--hist", h);
    analysis::write_histogram(table, name, file);
  }
  for (const auto& s : o.scatters) {
    const auto [names, file] = name_and_file("--scatter", s);
    const auto comma = names.find(',');
    if (comma == std::string::npos) throw std::invalid_argument("--scatter wants X,Y=file.png, not '" + s + "'");
    analysis::write_scatter(table, names.substr(0, comma), names.substr(comma + 1), file);
  }
  if (o.summary || !limits.empty()) std::cout << analysis::summary_lines(table, o.quantiles, limits);
  return table.failed() > 0 ? 3 : 0;
}

}  // namespace capfront::netsim
