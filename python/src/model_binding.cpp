/*
 * Runs a block diagram for Python, once or as a study of many runs. The constructor builds and
 * schedules the nominal model to find its faults, then keeps the text with the study. A single run
 * edits a copy of that text and builds its own model from it; a study hands its runs to a farm of
 * threads in bunches. Python objects are made from the results once the computing is over.
 */
#include "model_binding.h"

#include "errors.h"
#include "logged_units.h"
#include "py_json.h"
#include "run_watch.h"
#include "scheduler.h"
#include "run_farm.h"
#include "tables.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <atomic>
#include <cmath>
#include <sstream>

namespace capfront::python {

// Picks the failed measurements out of the printed lines; other lines are skipped.
py::dict failures_of(const std::string& lines) {
  py::dict failures;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(" = FAILED (");
    if (at == std::string::npos || !line.ends_with(')')) continue;
    // The marker is 11 characters long. In "rise = FAILED (no crossing)" it starts at 4, so the
    // reason starts at 15 and runs for 27 - 1 - 15 = 11 characters, up to the closing bracket.
    const auto from = at + 11;
    failures[py::str(line.substr(0, at))] = line.substr(from, line.size() - 1 - from);
  }
  return failures;
}

model::model(const std::filesystem::path& file, const std::vector<std::string>& plugin_path)
    : folders_(plugin_folders(plugin_path)) {
  blocks::toml_file text(file);
  nominal_ = blocks::build_model(text, folders_);
  blocks::plan_schedule(nominal_);  // the diagram's faults, before any run
  // Last, because the text is moved away here and build_model still needs it above. with() reads
  // it from the study afterwards.
  study_.emplace(sfun::read_study(std::move(text), nominal_));
}

blocks::toml_file model::with(const std::map<std::string, double>& overrides) const {
  // A copy, so each call starts from the text as loaded and overrides do not add up.
  blocks::toml_file text = study_->text;
  for (const auto& [name, value] : overrides)
    blocks::set_model_number(text, blocks::find_model_number(text, nominal_, name, study_->text.root()), value);
  return text;
}

py::dict model::run(const std::map<std::string, double>& overrides, const py::object& progress) {
  const auto text = with(overrides);
  blocks::run_result result;
  sfun::measured measured;
  run_watch watch(progress);
  without_lock([&] {
    blocks::model m = blocks::build_model(text, folders_, study_->plugins.get());
    const auto schedule = blocks::plan_schedule(m);
    const double stop = m.stop_time;
    result = blocks::run_diagram(m, schedule, [&](double t) { watch.at(t / stop); });
    auto parts = result.table;  // the parts measured are no logged signals
    measured = sfun::measure_all(study_->measurements, parts);
  });
  watch.done();
  py::dict out;
  out["data"] = structured_array(result.table);
  out["units"] = units_of(result.table);
  py::dict values;
  const auto names = measurement_names();
  // The values are matched to the names by position, so measurement_names must list them in the
  // order in which they were measured.
  for (std::size_t k = 0; k < names.size(); ++k) values[py::str(names[k])] = measured.values.at(k);
  out["measurements"] = values;
  out["failures"] = failures_of(measured.lines);
  out["hits"] = result.hits;
  out["instants"] = result.instants;
  return out;
}

py::object model::study(std::optional<std::int64_t> draws, std::uint64_t seed, int jobs, const py::object& progress) {
  const auto plan = sfun::plan_of(*study_, draws, seed);
  const analysis::farm_options farm{.jobs = jobs, .quiet = true, .label = "runs"};
  std::atomic<bool> cancel{false};
  std::atomic<std::int64_t> done{0};
  analysis::run_table table = plan.shape();
  // The runs go to the farm a bunch at a time, so that a Ctrl-C stops the
  // study after the runs under way; each run is set up as run_study sets it.
  const auto bunches = [&] {
    // With 8 threads a bunch is 512 runs, so 1000 runs go as 512 and then 488.
    const std::int64_t bunch = std::int64_t(analysis::farm_threads(jobs, plan.runs())) * 64;
    for (std::int64_t first = 0; first < plan.runs() && !cancel; first += bunch) {
      const std::int64_t count = std::min(bunch, plan.runs() - first);
      auto part = analysis::run_farm(plan.shape(), count, [&](std::int64_t k, analysis::run_row& row) {
        // Runs of the current bunch that have not started yet give up here; the loop condition
        // stops further bunches.
        if (cancel) throw std::runtime_error("interrupted");
        // The farm counts k from 0 in each bunch, while the plan needs the number within the whole
        // study: k = 3 in a bunch starting at 512 is run 515. The row numbers are shifted in the
        // same way below.
        plan.set_values(first + k, row);
        sfun::run_study_point(*study_, plan, folders_, row);
        // Atomic, since the farm's threads count here while the progress callback reads it.
        ++done;
      }, farm);
      for (auto& row : part.rows) {
        row.run += first;
        table.rows.push_back(std::move(row));
      }
    }
  };
  watched_on_thread(bunches, [&] { return double(done) / double(plan.runs()); }, cancel, progress);
  return runs_array(table);
}

std::vector<std::string> model::logged() const {
  std::vector<std::string> names;
  for (const auto& l : nominal_.logged) names.push_back(l.name);
  return names;
}

std::map<std::string, std::string> model::logged_units() const {
  std::map<std::string, std::string> units;
  for (const auto& l : nominal_.logged) units[l.name] = blocks::output_unit(nominal_, l.source.node, l.source.port);
  return units;
}

std::vector<std::string> model::measurement_names() const {
  std::vector<std::string> names;
  // In the order of the study's measurements, each giving one name or more.
  for (const auto& m : study_->measurements)
    for (auto& n : analysis::result_names(m)) names.push_back(std::move(n));
  return names;
}

}  // namespace capfront::python
