/*
 * Runs a netlist's analyses in order on one shared dae_system and gathers a table or printed text
 * from each. Probes are resolved once and serve the op, dc, tran and ac tables: requested outputs
 * first, then extra columns that measurements and .four need. Each solver hands its rows to a sink
 * that evaluates the probes. The dc_values flag of the system is shared state, so the branches
 * that set it through dc_operating_point clear it once they have read the solution. Measurements
 * are evaluated afterwards from the stored tables.
 */
#include "simulation.h"
#include "assembly.h"
#include "noise.h"
#include "pole_zero.h"
#include "sensitivity.h"
#include "operating_point.h"
#include "probes.h"
#include "signal_units.h"
#include "small_signal.h"
#include "start_values.h"
#include "transfer_function.h"
#include "transient.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>

namespace capfront::circuit {

namespace {

// In an AC table a column is complex unless its probe asks for a real form such as magnitude or
// phase. The signals must exist before label_units, which fills in their units by position.
output::signal_table table_for(const circuit& c, const std::vector<probe>& probes, std::string x_name, bool ac) {
  output::signal_table t;
  t.title = c.title;
  t.x_name = std::move(x_name);
  for (const auto& p : probes) t.signals.push_back({p.column, ac && !p.real_in_ac(), {}, {}});
  label_units(t, c, probes);
  return t;
}

// The sink holds the table and probes by reference, so both must outlive it; the row buffer is its
// own and is reused from call to call.
row_sink rows_into(output::signal_table& t, const std::vector<probe>& probes) {
  return [&t, &probes, values = std::vector<std::complex<double>>(probes.size())](double x,
                                                                                 const Eigen::VectorXd& y) mutable {
    for (std::size_t k = 0; k < probes.size(); ++k) values[k] = value_of(probes[k], y);
    t.add_row(x, values);
  };
}

// The output probes, then a probe for each signal a measurement or .four
// reads that is not among them.
std::vector<probe> probes_with_measured(const circuit& c, const netlist& n, std::size_t& outputs) {
  // The requested outputs come first and their count is reported, so a table can later be cut back
  // to them by length alone.
  auto probes = probes_of(c, n.outputs);
  outputs = probes.size();
  std::vector<output_request> measured;
  std::vector<const output_request*> read;
  for (const auto& card : n.measurements)
    for (const auto& signal : card.signals) read.push_back(&signal);
  for (const auto& card : n.fourier)
    for (const auto& signal : card.signals) read.push_back(&signal);
  for (const auto* signal : read) {
    // Columns are compared by name, so a signal read by several cards is added once.
    const auto same = [&](const auto& p) { return p.column == signal->column; };
    if (std::none_of(probes.begin(), probes.end(), same) && std::none_of(measured.begin(), measured.end(), same))
      measured.push_back(*signal);
  }
  // The guard is needed: probes_of takes an empty list as a request for the default columns and
  // would append every node voltage again.
  if (!measured.empty())
    for (auto& p : probes_of(c, measured)) probes.push_back(std::move(p));
  return probes;
}

// A transient's rows sit at k * tstep, so the last one may fall an ulp short
// of tstop: a window end or FIND AT written as the run's end means that row.
capfront::analysis::measurement_spec at_run_ends(capfront::analysis::measurement_spec spec,
                                                 const output::signal_table& t) {
  if (t.rows() < 2) return spec;
  // The slack scales with the run: from 0 to 1e-3 s it is 1e-12 s, far below a row spacing but
  // well above rounding error.
  const double first = t.x.front(), last = t.x.back(), slack = 1e-9 * std::abs(last - first);
  std::vector<std::optional<double>*> xs{&spec.from, &spec.to, &spec.at};
  // trig and targ are optional themselves, and so is the instant inside each, hence the two tests
  // before a value is touched.
  for (auto* i : {&spec.trig, &spec.targ})
    if (*i) xs.push_back(&(*i)->at);
  for (auto* x : xs)
    if (*x) {
      if (std::abs(**x - last) <= slack) *x = last;
      if (std::abs(**x - first) <= slack) *x = first;
    }
  return spec;
}

// The operating point from the .nodeset guesses, the sources at their DC
// values (left so for what reads it next). Its Newton counts join the run's
// whether it converges or not.
Eigen::VectorXd dc_operating_point(dae_system& dae, run_statistics& stats) {
  Eigen::VectorXd y = Eigen::VectorXd::Zero(dae.size());
  apply_nodesets(dae.model(), y);
  newton_statistics newton;
  const auto count = [&] {
    stats.newton_iterations += newton.iterations;
    stats.residual_calls += newton.residual_calls;
    stats.jacobians += newton.jacobians;
  };
  // Stays true on return. The caller clears it after any work that must still see the DC source
  // values.
  dae.dc_values = true;
  try {
    solve_operating_point(dae, 0.0, y, newton);
  } catch (const solver_error&) {
    // Counted before rethrowing, so a failed solve still shows in the statistics.
    count();
    throw;
  }
  count();
  return y;
}

}  // namespace

// Resolves the names and drops the result; an output or measured signal that the circuit lacks
// throws here, before anything is solved.
void check_outputs(const netlist& n, const circuit& c) {
  std::size_t outputs = 0;
  probes_with_measured(c, n, outputs);
}

void check_sampled_frequencies(const netlist& n) {
  const auto tran = std::find_if(n.analyses.begin(), n.analyses.end(), [](const analysis& a) { return a.tran.has_value(); });
  if (tran == n.analyses.end()) return;
  // Half the row rate: a TSTEP of 1e-6 s allows up to 500000 Hz. The first .tran card sets it.
  const double nyquist = 0.5 / tran->tran->tstep;
  const auto refuse = [&](const source_location& where, const std::string& what, double f) {
    throw netlist_error(where, fmt::format("{} {:g} Hz is above half the rate of the .tran rows ({:g} Hz at TSTEP {:g} s): "
                                           "give a TSTEP below {:g} s",
                                           what, f, nyquist, tran->tran->tstep, 0.5 / f));
  };
  // Written as a negated <= so that a NaN frequency is refused as well.
  for (const auto& card : n.measurements)
    if (card.spec.kind == capfront::analysis::measure_kind::phasor &&
        card.spec.analysis == capfront::analysis::analysis_kind::tran && !(card.spec.frequency <= nyquist))
      refuse(card.where, "the PHASOR frequency", card.spec.frequency);
  // The harmonic count includes the DC term, so 10 harmonics of 1000 Hz reach 9 * 1000 = 9000 Hz.
  // The max keeps the fundamental checked when the count is 1 or less.
  for (const auto& card : n.fourier)
    if (const double highest = card.frequency * std::max(1, card.harmonics - 1); !(highest <= nyquist))
      refuse(card.where, fmt::format(".four: harmonic {} of {:g} Hz,", std::max(1, card.harmonics - 1), card.frequency),
             highest);
}

std::vector<probe> table_probes(const netlist& n, const circuit& c) {
  std::size_t outputs = 0;
  return probes_with_measured(c, n, outputs);
}

// Works on a copy: the extra measured columns stay in the result itself, where measure_cards still
// needs them.
output::signal_table outputs_of(const analysis_result& r) {
  output::signal_table t = r.table;
  t.signals.resize(r.outputs);
  return t;
}

// Gives one result per card, in card order. A card whose analysis was not run gets an error text
// in its place instead of stopping the others.
std::vector<capfront::analysis::measurement_result> measure_cards(const netlist& n, const simulation_result& result) {
  static const char* kinds[] = {"tran", "ac", "dc", "op", "noise"};  // in the order of analysis_kind
  std::vector<capfront::analysis::measurement_result> out;
  capfront::analysis::named_values known = n.parameters;  // what PARAM= reads
  for (const auto& card : n.measurements) {
    const std::string kind = kinds[static_cast<int>(card.spec.analysis)];
    // The first result of that kind is used, so with two .tran cards the measurements read the
    // earlier one.
    const auto r = std::find_if(result.results.begin(), result.results.end(),
                                [&](const analysis_result& a) { return a.kind == kind; });
    if (r == result.results.end())
      out.push_back({{}, "the netlist has no ." + kind + " analysis"});
    else
      out.push_back(capfront::analysis::measure(at_run_ends(card.spec, r->table), r->table, known));
    // Passes the outcome on before the next card is evaluated, which lets a later PARAM= use an
    // earlier measurement; the order of the cards therefore matters.
    capfront::analysis::remember(known, card.spec, out.back());
  }
  return out;
}

simulation_result simulate(const netlist& n, circuit& c, const progress_hooks& progress, const table_opened& opened) {
  simulation_result out;
  simulate(n, c, out, progress, opened);
  return out;
}

// Fills the caller's object as it goes: each result is moved in when its analysis ends, so results
// finished before an exception remain available in out.
void simulate(const netlist& n, circuit& c, simulation_result& out, const progress_hooks& progress,
              const table_opened& opened) {
  if (n.analyses.empty())
    throw elaboration_error(n.file.string() + ": the netlist asks for no analysis (.op, .dc, .tran or .ac)");
  // The integrator needs at least one unknown to hold.
  for (const auto& a : n.analyses) {
    if (!a.tran) continue;
    if (c.size() == 0) throw elaboration_error(a.where.prefix() + ".tran of a circuit with no node or element to simulate");
    if (const auto fault = transient_bounds_fault(c, *a.tran); !fault.empty())
      throw elaboration_error(a.where.prefix() + ".tran: " + fault);
  }
  std::size_t outputs = 0;
  const auto probes = probes_with_measured(c, n, outputs);
  dae_system dae(c);
  // A transient under uic starts from the values given, not from a DC
  // solution: a node held only by capacitors needs no DC path there.
  if (std::any_of(n.analyses.begin(), n.analyses.end(), [](const analysis& a) { return !(a.tran && a.tran->uic); }))
    check_dc_paths(dae, 0.0);
  for (const auto& a : n.analyses) {
    // Announces a table once its columns are known and before its rows arrive. The reference is to
    // a local that is later moved into out.results, so the callback must not keep it.
    const auto open = [&](analysis_result& r) {
      // .tf's values and .noise's spectra are its columns
      r.outputs = r.kind == "tf" || r.kind == "noise" ? r.table.signals.size() : outputs;
      if (opened) opened(a, r);
    };
    if (a.op) {
      analysis_result r{"op", "Operating Point", table_for(c, probes, "point", false)};
      open(r);
      const Eigen::VectorXd y = dc_operating_point(dae, out.stats);
      // Cleared once the solution is in hand; the row below only reads y.
      dae.dc_values = false;
      rows_into(r.table, probes)(0.0, y);
      out.results.push_back(std::move(r));
    } else if (a.tf) {
      const Eigen::VectorXd y = dc_operating_point(dae, out.stats);
      // Evaluated while dc_values is still set, so it sees the system in the state that y was
      // solved for.
      const auto values = transfer_function(dae, y, *a.tf, a.where);
      dae.dc_values = false;
      analysis_result r{"tf", "Transfer Function", {}};
      r.table.title = c.title;
      std::vector<std::complex<double>> row;
      // The columns are the named values themselves, so signals and row grow together and the
      // table can be opened only after the solve.
      for (const auto& [name, value] : values) r.table.signals.push_back({name, false, {}, {}}), row.push_back(value);
      open(r);
      r.table.add_row(0.0, row);
      out.results.push_back(std::move(r));
    } else if (a.dc) {
      analysis_result r{"dc", "DC transfer characteristic", table_for(c, probes, a.dc->source, false)};
      open(r);
      // The sweep's own message carries no place in the netlist; the card's location is put in
      // front here.
      try {
        run_dc_sweep(dae, c, *a.dc, rows_into(r.table, probes), out.stats);
      } catch (const elaboration_error& e) {
        throw elaboration_error(a.where.prefix() + e.what());
      }
      out.results.push_back(std::move(r));
    } else if (a.tran) {
      analysis_result r{"tran", "Transient Analysis", table_for(c, probes, "time", false)};
      open(r);
      if (progress.begin) progress.begin(0.0, a.tran->tstop);
      std::vector<switching_event> events;
      // Events are collected during the run and marked afterwards, because mark_events compares
      // them with the first row's time and does nothing on an empty table.
      run_transient(dae, *a.tran, rows_into(r.table, probes), progress.update, out.stats,
                    [&](const switching_event& e) { events.push_back(e); });
      mark_events(r.table, events);
      if (progress.end) progress.end();
      out.results.push_back(std::move(r));
    } else if (a.sens || a.pz) {  // printed, no table
      analysis_result r{a.sens ? "sens" : "pz", a.sens ? "Sensitivity Analysis" : "Pole-Zero Analysis", {}};
      r.table.title = c.title;
      open(r);
      r.printed = a.sens ? sensitivity_lines(run_sensitivity(dae, *a.sens, out.stats))
                         : pole_zero_lines(run_pole_zero(dae, *a.pz, out.stats));
      out.results.push_back(std::move(r));
    } else if (a.noise) {
      // Run before the table is built, since the contributors that become columns are known only
      // from its result.
      const auto noise = run_noise(dae, *a.noise, out.stats);
      analysis_result r{"noise", "Noise Spectral Density Curves", {}};
      r.table.title = c.title;
      r.table.x_name = "frequency";
      r.table.x_unit = "Hz";
      r.table.signals = {{"onoise_spectrum", false, {}, {}}, {"inoise_spectrum", false, {}, {}}};
      for (const auto& s : noise.shares) r.table.signals.push_back({"onoise(" + s.name + ")", false, {}, {}});
      r.table.signals[0].unit = "V/sqrt(Hz)";
      r.table.signals[1].unit = noise.input_unit + "/sqrt(Hz)";
      for (std::size_t k = 2; k < r.table.signals.size(); ++k) r.table.signals[k].unit = "V/sqrt(Hz)";
      r.printed = noise_lines(noise);
      r.notes = noise.notes;
      open(r);
      std::vector<std::complex<double>> row(r.table.signals.size());
      for (std::size_t k = 0; k < noise.frequency.size(); ++k) {
        row[0] = noise.onoise[k];
        row[1] = noise.inoise[k];
        // Columns 0 and 1 hold the totals, so share s sits at 2 + s. The root turns a power
        // density into the unit of the column: 4e-18 V²/Hz becomes 2e-9 V/sqrt(Hz).
        for (std::size_t s = 0; s < noise.shares.size(); ++s) row[2 + s] = std::sqrt(noise.shares[s].density[k]);
        r.table.add_row(noise.frequency[k], row);
      }
      out.results.push_back(std::move(r));
    } else if (a.ac) {
      analysis_result r{"ac", "AC Analysis", table_for(c, probes, "frequency", true)};
      open(r);
      // The solution here is complex, so the rows go through the phasor form of value_of, which
      // applies each probe's AC form; rows_into handles real solutions only.
      run_ac(dae, *a.ac, [&](double f, const Eigen::VectorXcd& x) {
        std::vector<std::complex<double>> values;
        for (const auto& p : probes) values.push_back(value_of(p, x));
        r.table.add_row(f, values);
      }, out.stats);
      out.results.push_back(std::move(r));
    }
  }
  for (auto& r : out.results) r.outputs = r.kind == "tf" ? r.table.signals.size() : outputs;
}

}  // namespace capfront::circuit
