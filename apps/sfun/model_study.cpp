/*
 * Turns the measure, sweep and tolerance tables of a parsed model file into a plan of many runs,
 * and carries those runs out. read_study fills one model_study in a fixed order, measurements,
 * sweeps, then tolerances, because the last step checks its names against the sweeps already read.
 * plan_of joins the grid, the tolerances and the result columns into a plan; run_model_study
 * checks the request and its memory before any run begins, and run_study_point performs one run on
 * its own copy of the text. Values and their places in the file are paired by position, so the
 * parallel lists must grow together.
 */
#include "model_study.h"

#include "circuit_block.h"
#include "logged_units.h"

#include "sfun_report.h"

#include "decimal_number.h"
#include "logged_size.h"
#include "scheduler.h"
#include "study_command_line.h"
#include "study_memory.h"
#include "study_run.h"
#include "tool_main.h"

#include <fmt/format.h>

#include <chrono>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numbers>

namespace capfront::sfun {
namespace {

// A table's entries in the order the file writes them (toml++ keeps its
// tables sorted by key).
std::vector<std::pair<std::string, const toml::node*>> in_file_order(const toml::table& t) {
  // The keys are copied, but the nodes still belong to `t`, which must outlive the list.
  std::vector<std::pair<std::string, const toml::node*>> entries;
  for (const auto& [key, value] : t) entries.emplace_back(std::string(key.str()), &value);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto &x = a.second->source().begin, &y = b.second->source().begin;
    return std::pair(x.line, x.column) < std::pair(y.line, y.column);
  });
  return entries;
}

const toml::table* optional_table(const blocks::toml_file& f, std::string_view key) {
  // An absent table is no fault: the null result tells the caller that nothing was asked. A key of
  // another type fails at its own place.
  const toml::node* n = f.root().get(key);
  if (n && !n->is_table()) f.fail(*n, fmt::format("'{}' must be a table [{}]", key, key));
  return n ? n->as_table() : nullptr;
}

// The reference points into the parsed node, so it holds only while that node is neither changed
// nor destroyed. `what` is the subject of the message.
const std::string& string_value(const blocks::toml_file& f, const toml::node& n, std::string_view what) {
  if (!n.is_string()) f.fail(n, fmt::format("{} is a string", what));
  return n.as_string()->get();
}

// The dot belongs to each part, so cutting part.size() characters off "a.mag" leaves the signal
// name "a".
constexpr std::string_view parts[] = {".re", ".im", ".mag", ".phase"};

// The logged signal a measured name reads: itself, or the signal whose part it names.
bool names_logged(const blocks::model& m, const std::string& name) {
  const auto logged = [&](std::string_view s) {
    // "time" is accepted although the model's list of logged signals need not hold it.
    return s == "time" || std::any_of(m.logged.begin(), m.logged.end(), [&](const auto& l) { return l.name == s; });
  };
  // The whole name is tried first, so a signal whose own name ends in ".re" is found as itself.
  if (logged(name)) return true;
  for (auto part : parts)
    if (name.ends_with(part) && logged(std::string_view(name).substr(0, name.size() - part.size()))) return true;
  return false;
}

// The unit of a measured signal (a logged one, or a part of one: its phase
// in degrees), "" where nothing says.
std::string measured_unit(const blocks::model& m, std::string_view name) {
  for (const auto& l : m.logged) {
    if (name == l.name) return blocks::output_unit(m, l.source.node, l.source.port);
    // The character after the prefix must be a dot: "v.mag" belongs to the signal "v", while "v2"
    // does not.
    if (name.starts_with(l.name) && name.size() > l.name.size() && name[l.name.size()] == '.')
      return name.ends_with(".phase") ? "°" : blocks::output_unit(m, l.source.node, l.source.port);
  }
  return name == "time" ? "s" : "";
}

// The longest time between two rows of a logged signal: its block's period
// (a continuous one's the base step), or the rows' own spacing, which the
// fastest rate and the decimation bound; 0 for a constant signal.
double row_spacing(const blocks::model& m, const blocks::block_schedule& s, const std::string& signal) {
  const auto named = [&](std::string_view name) {
    return std::find_if(m.logged.begin(), m.logged.end(), [&](const auto& l) { return l.name == name; });
  };
  // The whole name again goes before its parts; the loop below looks further only while nothing
  // has been found.
  auto logged = named(signal);
  for (auto part : parts)
    if (logged == m.logged.end() && signal.ends_with(part))
      logged = named(std::string_view(signal).substr(0, signal.size() - part.size()));
  // A name that is not among the logged signals, or a schedule without rates, gives 0, which
  // check_phasor_rate takes as nothing to check.
  if (logged == m.logged.end() || s.rates.empty()) return 0.0;
  const auto& own = s.resolved.at(std::size_t(logged->source.node));
  if (own.period == blocks::sample_time::constant) return 0.0;
  double fastest = s.rates.front().period;
  for (const auto& r : s.rates) fastest = std::min(fastest, r.period);
  // A period of 0 stands for continuous sample time. Without a base step in the model, the fastest
  // rate takes its place.
  const double period = own.period == 0.0 ? m.base_step.value_or(fastest) : own.period;
  // With a fastest period of 1e-6 s and a decimation of 10, rows are 1e-5 s apart: a block at 2e-6
  // s is seen only every 1e-5 s, while a block at 1e-4 s keeps its own, longer period.
  return std::max(period, fastest * m.decimation);
}

void check_phasor_rate(const model_study& s, const blocks::model& m, const blocks::block_schedule& schedule,
                       const analysis::measurement_spec& spec, const toml::node& where) {
  if (spec.kind != analysis::measure_kind::phasor) return;
  const double spacing = row_spacing(m, schedule, spec.signal);
  // Rows every 1e-3 s allow up to 500 Hz, with 500 itself accepted. The test is a negated <=, so a
  // frequency that is not a number is refused as well.
  if (spacing > 0.0 && !(spec.frequency <= 0.5 / spacing))
    s.text.fail(where, fmt::format("measurement '{}': the PHASOR frequency {:g} Hz is above half the rate of the rows "
                                   "of '{}' ({:g} Hz, a row every {:g} s)",
                                   spec.name, spec.frequency, spec.signal, 0.5 / spacing, spacing));
}

// Without a schedule only the PHASOR rate check is left out; the names and the order of the
// measurements are still checked.
void read_measurements(model_study& s, const blocks::model& nominal, const blocks::block_schedule* schedule) {
  const auto* t = optional_table(s.text, "measure");
  if (!t) return;
  for (const auto& [name, node] : in_file_order(*t)) {
    const std::string& card = string_value(s.text, *node, fmt::format("measurement '{}'", name));
    // The key of the table becomes the measurement's name in the text to parse: m = "CARD" is read
    // as "tran m CARD".
    auto parsed = analysis::parse_measurement(fmt::format("tran {} {}", name, card), decimal_number);
    if (!parsed) s.text.fail(*node, parsed.error);
    for (const auto& signal : analysis::signals_read(*parsed.value)) {
      if (!names_logged(nominal, signal))
        s.text.fail(*node, fmt::format("measurement '{}' reads '{}', which is not logged; add it to [log] signals "
                                       "(a part of a logged signal is SIGNAL.re, .im, .mag or .phase)",
                                       name, signal));
    }
    s.measured_units[parsed.value->signal] = measured_unit(nominal, parsed.value->signal);
    if (schedule) check_phasor_rate(s, nominal, *schedule, *parsed.value, *node);
    // This must come before the push_back below: the list then holds just the earlier
    // measurements, so one that reads itself or a later one is refused.
    if (const auto unknown = analysis::unknown_name(*parsed.value, s.measurements))
      s.text.fail(*node, fmt::format("measurement '{}': PARAM reads '{}', which is no measurement before it", name,
                                     *unknown));
    s.measurements.push_back(std::move(*parsed.value));
  }
}

// A sweep as a table: { start, stop, step }, { start, stop, dec = points
// per decade }, { start, stop, oct = points per octave } or { list = [...] },
// written as the .step card of the same meaning.
analysis::sweep read_sweep(const blocks::toml_file& f, const std::string& name, const toml::node& node) {
  // Whichever form the table has, it ends as the text of one .step card, so the parser's own
  // checks of ranges and counts apply to it too.
  const auto* t = node.as_table();
  if (!t)
    f.fail(node, "the sweep of '" + name +
                     "' is a table { start, stop, step }, { start, stop, dec }, { start, stop, oct } or { list }");
  f.only_keys(*t, {"start", "stop", "step", "dec", "oct", "list"}, fmt::format("the sweep of '{}'", name));
  std::string card;
  if (const toml::node* list = t->get("list")) {
    if (!list->is_array() || list->as_array()->empty()) f.fail(*list, "'list' is an array of numbers");
    card = fmt::format("param {} list", name);
    // Seventeen significant digits bring a double back unchanged when the card is parsed.
    for (const auto& v : *list->as_array()) card += fmt::format(" {:.17g}", f.to_number(v, "a listed value"));
  } else {
    // Collected in the order step, dec, oct, so the message can name the first two that clash and
    // point at the second.
    std::vector<const char*> spacing;
    for (const char* key : {"step", "dec", "oct"})
      if (t->get(key)) spacing.push_back(key);
    if (spacing.size() > 1)
      f.fail(*t->get(spacing[1]), fmt::format("the sweep of '{}' gives both '{}' and '{}': one of step, dec or oct",
                                              name, spacing[0], spacing[1]));
    // With no spacing key at all, "step" is assumed, and required_number then asks for it by that
    // name.
    const char* kind = spacing.empty() ? "step" : spacing[0];
    const double start = f.required_number(*t, "start"), stop = f.required_number(*t, "stop");
    const double by = f.required_number(*t, kind);
    // For a number x, { start = 1, stop = 5, step = 2 } becomes "lin param x 1 5 2", and dec = 10
    // in place of the step gives "dec param x 1 5 10".
    card = fmt::format("{} param {} {:.17g} {:.17g} {:.17g}", kind == std::string("step") ? "lin" : kind, name, start,
                       stop, by);
  }
  auto s = analysis::parse_step(".step " + card, decimal_number);
  if (!s) f.fail(node, s.error);
  return std::move(*s.value);
}

void read_sweeps(model_study& s, const blocks::model& nominal) {
  const auto* t = optional_table(s.text, "sweep");
  if (!t) return;
  for (const auto& [name, node] : in_file_order(*t)) {
    // One entry goes to each list per sweep, so swept[k] is the place that the values of
    // grid.sweeps[k] are written to.
    s.swept.push_back(blocks::find_model_number(s.text, nominal, name, *node));
    s.grid.sweeps.push_back(read_sweep(s.text, name, *node));
  }
}

void read_tolerances(model_study& s, const blocks::model& nominal) {
  const auto* t = optional_table(s.text, "tolerance");
  // The .tol cards of the circuit blocks' netlists, after the model's own;
  // the model's [tolerance] replaces a card of the same name.
  const auto netlist_tolerances = [&] {
    for (const auto& node : nominal.nodes)
      for (const auto& [name, tol] : blocks::circuit_tolerances(*node)) {
        // The lookup is by name in the model's own table, which may be absent; every netlist card
        // then counts.
        if (t && t->contains(name)) continue;
        for (const auto& swept : s.swept)
          if (swept.name == name) s.text.fail(fmt::format("'{}' is swept; its .tol in the netlist cannot apply too", name));
        // A netlist card has no node in the model file, so the root of the file stands as the
        // place for a fault.
        s.toleranced.push_back(blocks::find_model_number(s.text, nominal, name, s.text.root()));
        // Reads the nominal value from the entry just added, so these two lines must stay in this
        // order.
        s.tolerances.push_back({name, s.toleranced.back().nominal, tol});
      }
  };
  if (!t) {
    netlist_tolerances();
    if (const auto fault = analysis::check_parameters(s.tolerances); !fault.empty()) s.text.fail(fault);
    return;
  }
  for (const auto& [name, node] : in_file_order(*t)) {
    const std::string& text = string_value(s.text, *node, fmt::format("the tolerance of '{}'", name));
    auto tol = analysis::parse_tolerance(text, decimal_number);
    if (!tol) s.text.fail(*node, fmt::format("the tolerance of '{}': {}", name, tol.error));
    // run_study_point writes the swept values first and the drawn ones after them, so a number in
    // both lists would lose its sweep value.
    for (const auto& swept : s.swept)
      if (swept.name == name) s.text.fail(*node, fmt::format("'{}' is swept; it cannot have a tolerance too", name));
    s.toleranced.push_back(blocks::find_model_number(s.text, nominal, name, *node));
    s.tolerances.push_back({name, s.toleranced.back().nominal, *tol.value});
  }
  netlist_tolerances();
  // The check needs the complete list, the netlists' tolerances included, and so comes last.
  if (const auto fault = analysis::check_parameters(s.tolerances); !fault.empty()) s.text.fail(*t, fault);
}

// Whatever is not one of the first three parts is taken as the phase, so callers must pass an
// entry of `parts`. The angle is in degrees from -180 to 180: the value i gives 90.
double part_of(std::complex<double> v, std::string_view part) {
  if (part == ".re") return v.real();
  if (part == ".im") return v.imag();
  if (part == ".mag") return std::abs(v);
  return std::arg(v) * (180.0 / std::numbers::pi);
}

// Adds the column of SIGNAL.part unless the table has it.
void add_part_column(output::signal_table& table, const std::string& name) {
  const auto has = [&](std::string_view s) {
    return std::find_if(table.signals.begin(), table.signals.end(), [&](const auto& c) { return c.name == s; });
  };
  // A column already there is left alone, so several measurements of one part add it once.
  if (name.empty() || has(name) != table.signals.end()) return;
  for (auto part : parts) {
    if (!name.ends_with(part)) continue;
    const auto source = has(std::string_view(name).substr(0, name.size() - part.size()));
    // A name with no source column adds nothing; finding the fault is left to the measurement that
    // reads it.
    if (source == table.signals.end()) continue;
    output::signal column{name, false, {}, {}};
    // A real signal takes 0 as its imaginary part, so its magnitude is the absolute value and the
    // phase of a negative value is 180.
    for (size_t k = 0; k < source->re.size(); ++k)
      column.re.push_back(part_of({source->re[k], source->complex ? source->im[k] : 0.0}, part));
    // Adding a column can move the table's storage, so `source` must not be used after this.
    table.signals.push_back(std::move(column));
    return;
  }
}

// A run keeps its whole table of logged signals (estimated on the nominal
// model), which its measurements read at the end.
analysis::run_keeps kept_by_one_run(const model_study& study, const blocks::model& nominal,
                                    const blocks::block_schedule& schedule) {
  // A million rows of 3 values at 8 bytes each come to 24 MB. The product is taken in floating
  // point, so a huge estimate does not wrap round.
  const auto [rows, values] = logged_size_of(nominal, schedule);
  return {rows * double(values) * sizeof(double),
          fmt::format("{:.4g} rows of {} values{}", rows, values, study.measurements.empty() ? "" : " for the measurements")};
}

}  // namespace

analysis::study_plan plan_of(const model_study& study, std::optional<std::int64_t> draws, std::uint64_t seed) {
  std::vector<std::string> measured, units;
  // Names and units are gathered in the same pass, in the order in which measure_all later appends
  // its values.
  for (const auto& m : study.measurements) {
    for (auto& n : analysis::result_names(m)) measured.push_back(std::move(n));
    for (auto& u : analysis::result_units(m, "s", [&](std::string_view name) { return study.logged_unit(name); }))
      units.push_back(std::move(u));
  }
  analysis::study_plan plan(study.grid, study.tolerances, draws, seed, std::move(measured));
  plan.set_measurement_units(std::move(units));
  return plan;
}

model_study read_study(blocks::toml_file text, const blocks::model& nominal, const blocks::block_schedule* schedule) {
  // The braces follow the member order of model_study up to `plugins`; a member added before it
  // needs an entry here.
  model_study s{std::move(text), {}, {}, {}, {}, {}, std::make_unique<blocks::plugin_cache>()};
  read_measurements(s, nominal, schedule);
  read_sweeps(s, nominal);
  read_tolerances(s, nominal);
  return s;
}

// The cards must come in file order, since each result joins `known` for the PARAM of later ones.
measured measure_all(std::span<const analysis::measurement_spec> cards, output::signal_table& table) {
  measured out;
  analysis::named_values known;  // what PARAM= reads
  for (const auto& card : cards) {
    for (const auto& signal : analysis::signals_read(card)) add_part_column(table, signal);
    const auto result = analysis::measure(card, table, known);
    analysis::remember(known, card, result);
    const auto names = analysis::result_names(card);
    // A failed card still gives one NaN for each of its result names, so the values stay in line
    // with the columns of plan_of.
    for (size_t k = 0; k < names.size(); ++k) out.values.push_back(result.ok() ? result.values[k] : std::nan(""));
    out.lines += analysis::result_lines(card, result);
  }
  return out;
}

void run_study_point(const model_study& study, const analysis::study_plan& plan,
                     std::span<const std::filesystem::path> folders, analysis::run_row& row) {
  // The study is shared by the runs and stays unchanged; each run sets its values in this copy.
  blocks::toml_file text = study.text;
  const auto swept = plan.swept(row), drawn = plan.drawn(row);
  for (size_t k = 0; k < swept.size(); ++k) blocks::set_model_number(text, study.swept[k], swept[k]);
  for (size_t k = 0; k < drawn.size(); ++k) blocks::set_model_number(text, study.toleranced[k], drawn[k]);
  // The values were set in the text only, so the model and its schedule are built anew for each
  // run. The plug-in cache is the part that runs share.
  blocks::model m = blocks::build_model(text, folders, study.plugins.get());
  const auto schedule = blocks::plan_schedule(m);
  auto result = blocks::run_diagram(m, schedule);
  // Assigned last, so a run that throws leaves the row's measurements as they were. The printed
  // lines are dropped here.
  row.measurements = measure_all(study.measurements, result.table).values;
}

std::optional<int> refuse_study_options(const run_options& o) {
  return tools::refuse_study_options(tools::study_request_of(o), "sfun run");
}

int run_model_study(const model_study& study, const blocks::model& nominal, const blocks::block_schedule& schedule,
                    const run_options& o, std::span<const std::filesystem::path> folders) {
  const std::string& title = nominal.title;
  const auto request = tools::study_request_of(o);
  // Filled inside the try block but needed after it by the runs, hence the optional.
  std::optional<analysis::study_plan> plan;
  analysis::study_outputs outputs;
  try {
    // Only the command line is looked at: a csv or plot default in the model file does not stop a
    // study.
    tools::refuse_one_run_outputs({{"-o", !o.csv.empty()}, {"--plot", !o.plot.empty()}, {"--signals", !o.signals.empty()}});
    plan.emplace(plan_of(study, request.monte_carlo, o.seed));
    outputs = analysis::check_study_request(request, plan->shape(), decimal_number, true);
    analysis::check_study_memory(*plan, request, outputs, kept_by_one_run(study, nominal, schedule));
  } catch (const std::exception& e) {
    std::cerr << "sfun run: " << e.what() << '\n';
    return run_model_error;
  }
  // Captures by reference, so the plan and the study must stay in place until conduct_study
  // returns.
  const auto point = [&](std::int64_t, analysis::run_row& row) { run_study_point(study, *plan, folders, row); };
  const auto began = std::chrono::steady_clock::now();
  return analysis::conduct_study(*plan, request, outputs, point, "sfun run", "sfun run " + title,
                                 [&](const analysis::run_table& table) {
                                   // The wall time is taken when the table arrives, so it covers
                                   // the runs but not the writing of the report.
                                   if (o.pictures.report.empty()) return;
                                   const double wall =
                                       std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                                   write_runs_report(o, title, table,
                                                     fmt::format("{}: {} runs, {} failed, {:.3f} s", table.title,
                                                                 table.rows.size(), table.failed(), wall),
                                                     outputs);
                                 });
}

}  // namespace capfront::sfun
