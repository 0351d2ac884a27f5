/*
 * Builds a study plan from the netlist's .step, .tol and .meas cards and hands it to the study
 * layer with two callables: one runs a single point, the other prints or reports the finished
 * table. The plan fixes the order of sweeps, tolerances and measured names, and each point relies
 * on that order when it sets parameters and appends its measurements. The checks of options, plan
 * and memory come first, so that what they throw ends in the user-error status before the study
 * starts.
 */
#include "run_many.h"

#include "exit_status.h"
#include "circuit.h"
#include "netsim_report.h"
#include "output_file.h"
#include "plugin_library.h"
#include "run_keeps.h"
#include "run_report.h"
#include "simulation.h"
#include "standard_output.h"
#include "study_command_line.h"
#include "study_run.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace capfront::netsim {

namespace {

std::optional<double> spice_number(std::string_view text) { return circuit::parse_spice_number(text); }

// A measured signal's unit as its name says: v(...) in V, i(...) in A.
std::string probe_unit(std::string_view signal) {
  // Only a single letter right before the bracket counts: v(out) gives V and i(r1) gives A, but
  // vdb(out) has 'd' as its second character and gives no unit.
  if (signal.size() < 2 || signal[1] != '(') return "";
  return signal[0] == 'v' || signal[0] == 'V' ? "V" : signal[0] == 'i' || signal[0] == 'I' ? "A" : "";
}
std::string x_unit_of(analysis::analysis_kind kind) {
  return kind == analysis::analysis_kind::tran ? "s" : kind == analysis::analysis_kind::ac ? "Hz" : "";
}

// The sweeps, the tolerances (nominals from the netlist) and the measured names.
analysis::study_plan plan_of(const run_options& o, const circuit::netlist& n) {
  analysis::sweep_grid grid;
  for (const auto& s : n.steps) grid.sweeps.push_back(s.values);
  std::vector<analysis::toleranced_parameter> tolerances;
  for (const auto& t : n.tolerances) {
    // A name both stepped and toleranced would have two values at one point, and the drawn one,
    // written last in one_point, would hide the swept one.
    for (const auto& s : n.steps)
      if (s.values.name == t.name) throw circuit::netlist_error(t.where, ".tol: '" + t.name + "' is stepped as well");
    tolerances.push_back({t.name, *circuit::tolerance_target_value(n, t.name), t.tol});
  }
  // The check returns one text for the whole list and no card's position, so the error is placed
  // at the first .tol card.
  if (const auto fault = analysis::check_parameters(tolerances); !fault.empty())
    throw circuit::netlist_error(n.tolerances.front().where, ".tol: " + fault);
  std::vector<std::string> measured, units;
  // Names and units are appended card by card, which keeps the two lists parallel and in the order
  // in which one_point fills row.measurements.
  for (const auto& card : n.measurements) {
    for (auto& name : analysis::result_names(card.spec)) measured.push_back(name);
    for (auto& unit : analysis::result_units(card.spec, x_unit_of(card.spec.analysis), probe_unit)) units.push_back(unit);
  }
  analysis::study_plan plan(std::move(grid), std::move(tolerances), o.mc, o.seed, std::move(measured));
  plan.set_measurement_units(std::move(units));
  return plan;
}

// One point: its swept and drawn values into the netlist, whose statements
// (read once) are evaluated again so that the expressions follow the .param
// values; its own circuit and component instances.
struct one_point {
  // The members are references, so the plan, the folders and the component cache must outlive the
  // study; run_many holds them until conduct_study returns.
  const run_options& o;
  const circuit::netlist& nominal;
  const analysis::study_plan& plan;
  const std::vector<std::filesystem::path>& folders;
  circuit::component_cache& loaded;

  void operator()(std::int64_t, analysis::run_row& row) const {
    const auto swept = plan.swept(row), drawn = plan.drawn(row);
    const auto& tolerances = plan.tolerances();
    circuit::parameter_values values;
    // Swept value k belongs to sweep k and drawn value k to tolerance k, as plan_of listed them.
    for (std::size_t k = 0; k < swept.size(); ++k) values[plan.grid().sweeps[k].name] = swept[k];
    for (std::size_t k = 0; k < drawn.size(); ++k) values[tolerances[k].name] = drawn[k];
    const auto n = circuit::netlist_at(nominal, values);
    auto c = circuit::elaborate(n, folders, loaded);
    const auto result = circuit::simulate(n, *c, {});
    const auto measured = circuit::measure_cards(n, result);
    for (std::size_t k = 0; k < measured.size(); ++k) {
      row.report += analysis::result_lines(n.measurements[k].spec, measured[k]);
      // A failed measurement still fills one column for each of its names: a card with two names
      // appends two NaNs, so that the values of later cards stay under their own names.
      const auto count = analysis::result_names(n.measurements[k].spec).size();
      for (std::size_t j = 0; j < count; ++j)
        row.measurements.push_back(measured[k].ok() ? measured[k].values.at(j) : std::numeric_limits<double>::quiet_NaN());
    }
  }
};

// A .step without --mc prints each point as a single run would.
void print_points(const analysis::run_table& table) {
  for (const auto& row : table.rows) {
    std::string text = ".step";
    for (std::size_t k = 0; k < table.parameter_names.size(); ++k)
      text += fmt::format(" {}={}", table.parameter_names[k], output::number_text(row.parameters[k]));
    text += '\n';
    // A failed run prints one FAILED line for each measured name in place of its report.
    if (row.failure.empty()) text += row.report;
    else
      for (const auto& name : table.measurement_names) text += name + " = FAILED (the run failed: " + row.failure + ")\n";
    output::standard_output() << text;
  }
}

}  // namespace

std::optional<int> refuse_study_options(const run_options& o) {
  return tools::refuse_study_options(tools::study_request_of(o), "netsim");
}

int run_many(const run_options& o, const circuit::netlist& nominal) {
  // Taken before the checks, so the time given to the report includes the nominal elaboration.
  const auto began = std::chrono::steady_clock::now();
  const auto request = tools::study_request_of(o);
  const auto folders = plugin_search_folders(o.plugin_path);
  circuit::component_cache loaded;
  // Empty at first because the plan is built inside the try block, where its errors become an exit
  // status, but is used after it.
  std::optional<analysis::study_plan> plan;
  analysis::study_outputs outputs;
  try {
    if (o.nan_at_call != 0 || o.fail_operation != 0 || o.fail_allocation != 0)
      throw std::invalid_argument("the fault-injection options are for a single run, not a .step or Monte Carlo");
    tools::refuse_one_run_outputs({{"-o", o.csv.has_value()}, {"--raw", o.raw.has_value()}, {"--plot", o.plot.has_value()}, {"--signals", !o.signals.empty()}});
    plan.emplace(plan_of(o, nominal));
    outputs = analysis::check_study_request(request, plan->shape(), spice_number, o.mc.has_value());
    // Skipped in a child run. The cache filled by this elaboration is the one the points use as
    // well.
    if (!request.isolation.child_run) {
      // The nominal circuit elaborates, and every output and measured signal is in it.
      auto c = circuit::elaborate(nominal, folders, loaded);
      circuit::check_outputs(nominal, *c);
      analysis::check_study_memory(*plan, request, outputs, kept_by_one_run(nominal, *c));
    }
  } catch (const std::exception& e) {
    std::cerr << "netsim: " << e.what() << '\n';
    return exit_user_error;
  }
  if (o.mc && nominal.tolerances.empty() && !request.isolation.child_run && analysis::farm_root())
    std::cerr << "netsim: warning: --mc with no .tol card: every run is the nominal circuit\n";
  return analysis::conduct_study(*plan, request, outputs, one_point{o, nominal, *plan, folders, loaded}, "netsim",
                                 o.mc ? "Monte Carlo" : ".step", [&](const analysis::run_table& table) {
                                   // Points are printed for a plain .step only; the report, when
                                   // asked for, is written for a Monte Carlo too.
                                   if (!o.mc) print_points(table);
                                   if (!o.pictures.report.empty())
                                     write_runs_report(o, nominal, table, seconds_since(began), outputs);
                                 });
}

}  // namespace capfront::netsim
