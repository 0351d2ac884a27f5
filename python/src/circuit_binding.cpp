/*
 * Runs a netlist's analyses for Python and turns the results into dicts and numpy arrays. The
 * constructor parses the netlist once and elaborates it once to find faults early; each run then
 * takes a copy with its parameter values, elaborates that and simulates it with the lock released.
 * Dicts are built after the lock is back. With .step cards, this is repeated for each point of
 * their grid. The cache of loaded components is shared by the constructor's check and all the
 * runs.
 */
#include "circuit_binding.h"

#include "circuit.h"
#include "errors.h"
#include "model_binding.h"
#include "py_json.h"
#include "run_watch.h"
#include "simulation.h"
#include "sweep.h"
#include "tables.h"

#include <fmt/format.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <limits>

namespace capfront::python {

namespace cir = capfront::circuit;

namespace {

struct one_run {
  cir::simulation_result result;
  std::vector<capfront::analysis::measurement_result> measured;
};

// The rows of the transient made so far, and the requested outputs among
// its columns: what a run that fails keeps.
struct transient_rows {
  std::unique_ptr<row_copy> copy;
  std::size_t outputs = 0;

  // A trimmed copy, or null when no transient was started. With 3 outputs requested and 5 signals
  // in the rows, the last 2, there for measurements, are dropped.
  std::shared_ptr<const output::signal_table> partial() const {
    if (!copy) return nullptr;
    auto t = std::make_shared<output::signal_table>(copy->rows());
    if (t->signals.size() > outputs) t->signals.resize(outputs);
    return t;
  }
};

// One run; `rows` set, it keeps a copy of the transient's rows as they come.
one_run simulate_once(const cir::netlist& n, const std::vector<std::filesystem::path>& folders,
                      cir::component_cache& loaded, run_watch& watch, transient_rows* rows,
                      std::optional<double>& reached) {
  // `reached` belongs to the caller, so the last time is still known after an exception has
  // unwound this function. `rows` is the caller's for the same reason: the result is lost with a
  // failure, the copy is not.
  one_run out;
  double span = 1.0;
  const cir::progress_hooks hooks{[&](double start, double end) {
                                    span = end - start > 0.0 ? end - start : 1.0;
                                    reached = start;
                                  },
                                  [&](double t) {
                                    reached = t;  // the last step the transient took
                                    watch.at(t / span);
                                  },
                                  {}};
  auto c = cir::elaborate(n, folders, loaded);
  out.result = cir::simulate(n, *c, hooks, [&](const cir::analysis& a, cir::analysis_result& r) {
    // Only transients are copied, and only on the run made again; the first attempt passes null
    // here.
    if (!a.tran || !rows) return;
    rows->copy = std::make_unique<row_copy>();
    rows->outputs = r.outputs;
    r.table.streams.push_back(rows->copy.get());
    r.table.bunch = 1;
  });
  // The streams are plain pointers to a copy owned by the caller's rows. They are cleared so that
  // the returned result does not refer to it.
  for (auto& r : out.result.results) r.table.streams.clear();
  out.measured = cir::measure_cards(n, out.result);
  return out;
}

// A run that fails is made again, the same run to the last bit, keeping its
// rows this time: the rows a failure unwinds cost nothing in the runs that
// complete.
one_run simulate(const cir::netlist& n, const std::vector<std::filesystem::path>& folders,
                 cir::component_cache& loaded, run_watch& watch) {
  std::optional<double> reached;
  try {
    return simulate_once(n, folders, loaded, watch, nullptr, reached);
  } catch (const cir::solver_error& first) {
    transient_rows rows;
    try {
      simulate_once(n, folders, loaded, watch, &rows, reached);
    } catch (const cir::solver_error& again) {
      // The message, time and rows all come from the second run, so they belong together.
      throw run_failure(again.what(), reached, {}, rows.partial());
    }
    // Reached when the second run completes after all. Its result is not used: the first failure
    // is reported, without a time or rows.
    throw run_failure(first.what(), std::nullopt, {}, nullptr);
  }
}

// Needs the interpreter lock, as it builds Python objects. Measurements are matched by position:
// run.measured[k] belongs to n.measurements[k].
py::dict result_dict(const cir::netlist& n, const one_run& run) {
  py::list results;
  py::list events;
  for (const auto& r : run.result.results) {
    // The requested outputs, as the CSV has them (the columns only
    // measurements read come after them).
    results.append(py::make_tuple(r.kind, structured_array(r.table, r.outputs), units_of(r.table, r.outputs)));
    if (r.kind == "tran")
      for (const auto& m : r.table.marks) events.append(py::make_tuple(m.x, m.label));
  }
  py::dict values;
  std::string lines;
  for (std::size_t k = 0; k < run.measured.size(); ++k) {
    const auto& spec = n.measurements[k].spec;
    const auto names = capfront::analysis::result_names(spec);
    // One measurement can give several named results. If it failed, each of its names gets NaN,
    // and the reason is found under "failures", read back from the printed lines.
    for (std::size_t j = 0; j < names.size(); ++j)
      values[py::str(names[j])] =
          run.measured[k].ok() ? run.measured[k].values.at(j) : std::numeric_limits<double>::quiet_NaN();
    lines += capfront::analysis::result_lines(spec, run.measured[k]);
  }
  const auto& s = run.result.stats;
  py::dict stats;
  stats["steps"] = s.steps;
  stats["rejected"] = s.rejected;
  stats["jacobians"] = s.jacobians;
  stats["residual_calls"] = s.residual_calls;
  stats["events"] = s.events;
  stats["newton_iterations"] = s.newton_iterations;
  py::dict out;
  out["results"] = results;
  out["measurements"] = values;
  out["failures"] = failures_of(lines);
  out["events"] = events;
  out["statistics"] = stats;
  return out;
}

}  // namespace

// Each given name is checked against the parsed netlist, so a misspelt one is an error and not
// ignored.
circuit::circuit(const std::filesystem::path& file, const std::map<std::string, double>& params,
                 const std::vector<std::string>& plugin_path)
    : file_(file), folders_(plugin_folders(plugin_path)), params_(params) {
  auto parsed = cir::read_netlist(file);
  for (const auto& [name, value] : params)
    if (!cir::tolerance_target_value(parsed, name))
      throw model_fault(fmt::format("{}: '{}' names no .param, element value or N line parameter of the netlist",
                                    file.string(), name));
  // Must be set before at() is called below, which reads nominal_ and params_.
  nominal_ = std::make_shared<const cir::netlist>(std::move(parsed));
  // The faults a run would meet before it starts, found now, as netsim does.
  const auto n = at({});
  // The circuit is made for its checks and dropped; runs make their own.
  const auto c = cir::elaborate(n, folders_, *loaded_);
  cir::check_outputs(n, *c);
}

cir::netlist circuit::at(const std::map<std::string, double>& params) const {
  // The circuit's own values go in first and the call's replace them: R = 1 from the constructor
  // and R = 2 here give 2. The nominal netlist is not changed, so overrides do not carry over
  // between calls.
  cir::parameter_values values = params_;
  for (const auto& [name, value] : params) values[name] = value;
  try {
    return cir::netlist_at(*nominal_, values);
  } catch (const std::invalid_argument& e) {
    throw model_fault(fmt::format("{}: {}", file_.string(), e.what()));
  }
}

py::dict circuit::run(const std::map<std::string, double>& params, const py::object& progress) {
  run_watch watch(progress);
  if (nominal_->steps.empty()) {
    const auto n = at(params);
    one_run r;
    without_lock([&] { r = simulate(n, folders_, *loaded_, watch); });
    watch.done();
    return result_dict(n, r);
  }
  // .step: one run per point of the grid, the first card slowest.
  capfront::analysis::sweep_grid grid;
  for (const auto& s : nominal_->steps) grid.sweeps.push_back(s.values);
  py::list runs;
  // Two cards with 2 and 3 values make 6 runs. A run that fails ends the loop with its exception,
  // and the results of earlier points are not returned.
  for (std::int64_t i = 0; i < grid.size(); ++i) {
    const auto swept = grid.point(i);
    auto values = params;
    py::dict point;
    for (std::size_t k = 0; k < swept.size(); ++k) {
      // A swept value replaces one the caller gave for the same name.
      values[grid.sweeps[k].name] = swept[k];
      point[py::str(grid.sweeps[k].name)] = swept[k];
    }
    const auto n = at(values);
    one_run r;
    without_lock([&] { r = simulate(n, folders_, *loaded_, watch); });
    runs.append(py::make_tuple(point, result_dict(n, r)));
  }
  watch.done();
  py::dict out;
  out["runs"] = runs;
  return out;
}

}  // namespace capfront::python
