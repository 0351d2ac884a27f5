/*
 * Declares the run command's options and carries the command out. run reads the netlist, applies
 * --param and checks the output files; then it either hands a study to run_many or elaborates the
 * circuit, simulates it and writes the results. Results, circuit and status live outside the try
 * block so that the closing summary and the fault counts can still be given after a failure. The
 * order of the steps matters, because the netlist's elements and the kept columns are let go along
 * the way.
 */
#include "run.h"

#include "exit_status.h"
#include "allocation_control.h"
#include "circuit.h"
#include "fourier.h"
#include "inspect.h"
#include "interrupt.h"
#include "memory_budget.h"
#include "method_faults.h"
#include "netlist.h"
#include "netsim_report.h"
#include "output_checks.h"
#include "output_file.h"
#include "plugin_guard.h"
#include "plugin_library.h"
#include "progress_bar.h"
#include "run_many.h"
#include "run_outputs.h"
#include "simulation.h"
#include "standard_output.h"
#include "study_command_line.h"
#include "study_options.h"
#include "table_writers.h"
#include "time_limit.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>

namespace capfront::netsim {

namespace {

// The fixed part of the help text; the footer callback in add_run_command appends the units text
// and the component list to it.
constexpr const char* help = R"(Simulate a SPICE-style netlist with the component plug-ins.

The netlist runs its analyses in the order written: .op, .dc SRC start stop
step [SRC2 start2 stop2 step2] (SRC a V or I source, a resistor or temp; SRC2
the outer loop), .tran tstep tstop [tstart [tmax]] [uic], .ac dec|oct|lin n fstart
fstop, .noise v(out[,ref]) SRC dec|oct|lin n fstart fstop (onoise_total and
inoise_total lines and each source's share printed; the spectra to
out.noise.csv with -o), .pz in+ in- out+ out- vol|cur pol|zer|pz (printed
as pole(k) = re, im in rad/s), .sens v(out) (DC sensitivities, NAME = VALUE
lines). The circuit temperature is .temp T (several: one run each, as .step
temp), else .options temp=, else 27 C; R takes tc1= tc2= (tc=a,b) temp=
dtemp=, R(T) = R (1 + tc1 dT + tc2 dT^2) from tnom=; components get it in
kelvin in their *.Temperature parameters. Components are placed as `Nname node ... COMPONENT name=value ...`,
their nodes in the order of the component's declaration file, each control
input taking two more nodes (its value is the voltage between them).

SPICE forms: .subckt/.ends with X instances (inner names as ngspice spells
them: v(x1.mid), i(v.x1.vsense), x1.n1.var), .global, .include, .lib FILE
SECTION, .param (any order), .func, {expr} and 'expr', F H B sources and
E/G VALUE={expr}, SIN PULSE EXP SFFM PWL (r=, td=) with SPICE's defaults,
.ic (held during the operating point without uic), .nodeset, .tf v(out) SRC,
.four FREQ [NHARM] v(out)... (also written beside -o as NAME.four.csv),
.options method=gear|trap (a note: netsim integrates with IDA's BDF).

Outputs are the .print/.save requests (v(n), v(a,b), i(Vname), i(Lname),
Nname.var; for AC vm, vp (radians, as ngspice), vr, vi, vdb), or with none every node voltage and every
source current. A transient has a row at every multiple of tstep from tstart
and two rows (before and after) at each switching event, which stand for an
output time that falls on the event. The transient integrates with variable
order and step (IDA) to .options reltol, abstol and vntol; its largest step
is tmax, else .options maxstep, else the smaller of (tstop - tstart) / 50 and
a 32nd of the shortest sine period; the corners of PULSE and PWL sources are
stop times.

  .op      prints NAME = VALUE lines on standard output
  others   go as CSV (a header row, the time, swept value or frequency
           first, each number as short as reads back the same double) to
           standard output, or to -o FILE;
           --raw, --mat and --plot write the same table as a SPICE ASCII
           rawfile, a MAT-file and a PNG plot (drawn by gnuplot).
When a netlist has several analyses with tables, each file name gets the
analysis before its extension (out.tran.csv, out.ac.csv). With .meas cards
and no -o, standard output gets the measurements, not the table.

Pictures: --plot draws stacked panels by unit and range, axes in engineering
units, a carrier as its envelope beside its last periods, switching events
as dashed lines naming the switch and its change (n1: open → closed), an AC
analysis as magnitude (dB) and phase (degrees) on a log axis; --signals
picks columns (NAME.re .im .mag .phase of a complex one), --x SIGNAL
draws against a signal, --window T1:T2 a span. --report
FILE.html writes one self-contained page of the run (the netlist, summary,
measurements, zoomable plots; of a .step or Monte Carlo the run table and
its histograms), --diagram FILE.svg adds a picture to it.

A progress bar shows on standard error when it is a terminal (not with
--quiet); every run ends with a one-line summary on standard error: steps,
rejected steps, Jacobians, residual calls, events, wall time.

Measurements: `.meas tran|ac|dc|op NAME ...` cards (FIND sig AT=x, FIND sig,
FIND|DERIV sig WHEN sig2=v|sig3, DERIV sig AT=x, WHEN sig=v|sig2
[TD=x] [RISE|FALL|CROSS=n|LAST], TRIG sig VAL=v ...|AT=x TARG sig VAL=v
...|AT=x, MIN|MAX|PP|AVG|RMS|INTEG sig [FROM=x1] [TO=x2], PHASOR sig FREQ=f
[FROM=x1] [TO=x2], PARAM='expression of earlier measurements') print as
`NAME = VALUE` (17 significant digits) or `NAME = FAILED (reason)` on
standard output after the run; an AC measurement reads vm vp vr vi or vdb.

Sweeps and Monte Carlo: `.step [lin|dec|oct] [param] NAME start stop step`
(or `NAME list v1 v2 ...`) steps a .param, the netlist's cards evaluated again for
each point (its files are read once); nested .step cards form a grid, the first slowest. `.tol NAME SPEC
[lot=NAME]` gives a .param, an element's value (r1) or a component
parameter of an N line (n1.l1) a tolerance, SPEC being `tol=5%` (uniform) or
`gauss(5%, 3)` (5 % at 3 sigma); --mc N draws N parts from --seed, every
draw a function of the seed, the run and the name alone, so the table is the
same for any --jobs and any number of MPI ranks (`mpirun -n R netsim run
...`). Each run prints nothing on its own: a .step without --mc prints the
measurements of each point after a `.step NAME=VALUE` line, and --table,
--mat, --summary, --limit, --hist and --scatter give the run table
(columns: run, the stepped and drawn values, the measurements, failure; on
standard output under --mc when neither --table nor --mat is given) and its
statistics.

Exit status: 0 success, 2 an error in the netlist or its files or a
component that cannot be set up, 3 a solver failure (a value that is not
finite names the instance, the equation and the time; of a .step or Monte
Carlo: in some runs, which the table records with their drawn values and
messages while the others complete); the message goes to standard error;
130 or 143 stopped by SIGINT or SIGTERM (an output being written is
removed, the old file kept); 4 a component plug-in crashed, aborted or
called exit, or the run outlasted --time-limit (the message names the
plug-in, the method and its slot, the instance and the time). Every file
is replaced only once complete; CSV and rawfile files are written as the
rows come, the rows kept only for a MAT-file, a plot, a report or
measurements, within --max-memory.)";

}  // namespace

namespace {

// The netlist with the values of --param, its statements evaluated again.
circuit::netlist with_params(circuit::netlist parsed, const std::vector<std::string>& params) {
  // Without --param the netlist goes back as it was read, and its cards are not evaluated a second
  // time.
  if (params.empty()) return parsed;
  circuit::parameter_values values;
  for (const auto& p : params) {
    const auto equals = p.find('=');
    // Splits at the first '='. A missing '=' and a value that does not parse both end as an empty
    // optional, so one test covers them, and a value of 0 still passes because the test is for
    // presence.
    const auto value = equals == std::string::npos ? std::nullopt : circuit::parse_spice_number(std::string_view(p).substr(equals + 1));
    if (!value) throw std::invalid_argument(fmt::format("--param '{}': give NAME=VALUE, VALUE a number", p));
    // A name given twice keeps its last value: a=1 followed by a=2 leaves 2.
    values[p.substr(0, equals)] = *value;
  }
  // The values are collected first and applied in one evaluation, so expressions that use several
  // of them never see a half-changed set.
  return circuit::netlist_at(parsed, values);
}

}  // namespace

// The steady clock does not jump when the system time is set, so the difference cannot come out
// negative.
double seconds_since(std::chrono::steady_clock::time_point began) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// Used for the closing line on standard error and for the report's summary, which keeps the two in
// the same form.
std::string summary_line(const circuit::run_statistics& s, double wall) {
  return fmt::format("{} steps, {} rejected, {} Jacobians, {} residual calls, {} events, {:.3f} s", s.steps,
                     s.rejected, s.jacobians, s.residual_calls, s.events, wall);
}

output::plot_options plot_options_for(const run_options& o, const std::string& kind) {
  auto p = tools::plot_options_of(o.signals, o.pictures, circuit::parse_spice_number);
  // Set after the shared options are read, since it depends on the analysis: ac and noise tables
  // run over frequency, the others over time or a swept value.
  p.log_x = kind == "ac" || kind == "noise";
  return p;
}

namespace {

// Ends in a newline because the component lines are appended directly after it.
constexpr const char* units_help = R"(Component parameters are read in the units of the component's declaration
file (netsim inspect COMPONENT lists them). A value with a unit is converted:
L1=1mH, L1=2.2uH, C3=100pF, R1=4.7kohm; a plain number is in the parameter's
unit (L1=1 is 1 mH); a scale with no unit (L1=1m) on a parameter whose unit
is not a base unit is an error. The units here:
)";

// .four: the tables on standard output, and beside -o as NAME.four.csv.
void write_fourier(const run_options& o, const std::vector<circuit::fourier_result>& results) {
  if (results.empty()) return;
  // Each result is set off by a blank line on standard output, whereas the CSV below takes all of
  // them in one file.
  for (const auto& r : results) output::standard_output() << '\n' << circuit::fourier_text(r);
  // Passing true for several puts "four" into the name even for a lone analysis: out.csv gives
  // out.four.csv, so the harmonics do not land on the main table. check_run_outputs builds the
  // name the same way.
  if (o.csv) output::write_file(file_for(*o.csv, "four", true), [&](std::ostream& out) { out << circuit::fourier_csv(results); });
}

// The engine's test switches, on for the length of one run.
class fault_switches {
 public:
  // The switches are global to the engine, not part of a circuit, so they are set before anything
  // is loaded. The value 0 means off.
  explicit fault_switches(const run_options& o) : o_(o) {
    circuit::nan_at_method_call(o.nan_at_call);
    network::fail_allocation_at(o.fail_allocation);
  }
  // Runs on every return from run and when an exception leaves it, so a later run in the same
  // process starts with both switches off.
  ~fault_switches() {
    circuit::nan_at_method_call(0);
    network::fail_allocation_at(0);
  }
  // Not copyable, because the end of a copy would turn the switches off while the original still
  // needs them.
  fault_switches(const fault_switches&) = delete;
  fault_switches& operator=(const fault_switches&) = delete;

  // What was counted, so that a test knows how far n goes in a clean run;
  // the engine operations are those of the busiest instance elaborated.
  void report(const circuit::circuit* c) const {
    // Silent unless at least one switch was asked for, so ordinary runs do not get this line.
    if (o_.nan_at_call == 0 && o_.fail_operation == 0 && o_.fail_allocation == 0) return;
    int operations = 0;
    // c is null when the run failed before or during elaboration; the operations count is then 0.
    // Otherwise it is the largest count of one instance, not the sum, since --fail-operation
    // counts within each instance.
    if (c)
      for (const auto& b : c->components) operations = std::max(operations, b.instance->recording().handle_operations);
    std::cerr << fmt::format("netsim: fault injection counted {} component method calls, {} engine operations, "
                             "{} allocations\n",
                             circuit::method_calls_counted(), operations, network::allocations_counted());
  }

 private:
  // A reference, so the options must outlive this object; in run they belong to the caller.
  const run_options& o_;
};

}  // namespace

// The options write straight into o while the command line is parsed, so o must outlive app's
// parse. Nothing is checked against the netlist here; that is left to run.
CLI::App* add_run_command(CLI::App& app, run_options& o) {
  auto* cmd = app.add_subcommand("run", "Simulate a SPICE-style netlist (op, dc, tran, ac, noise, pz, sens): run NETLIST [options]");
  // Written only when --help asks, since it reads every component's
  // declaration; in place of the footer inherited from netsim itself.
  cmd->footer(std::string());
  cmd->footer([] {
    // The folder search gets an empty list, so the components in the help are those of the default
    // search, whatever --plugin-path says on the same command line.
    auto text = std::string(help) + "\n\n" + units_help + capfront::netsim::parameter_units_help(plugin_search_folders({}));
    if (text.ends_with('\n')) text.pop_back();  // CLI11 puts one after a footer callback's text
    return text;
  });
  cmd->add_option("NETLIST", o.netlist, "the netlist file")->required();
  cmd->add_option("-o,--output", o.csv, "write the CSV table to this file instead of standard output");
  cmd->add_option("--raw", o.raw, "also write a SPICE ASCII rawfile (.tf's values as one point)");
  cmd->add_option("--mat", o.mat, "also write a MAT-file (one variable per signal, and t, f or x; of a .step or Monte Carlo: the run table)");
  cmd->add_option("--plot", o.plot, "also draw a PNG plot with gnuplot");
  // With the comma as delimiter, `--signals a,b` arrives as two entries.
  cmd->add_option("--signals", o.signals, "the columns to plot, comma-separated (default: all; a complex one also as "
                                          "NAME.re, .im, .mag or .phase)")
      ->delimiter(',');
  cmd->add_flag("--quiet", o.quiet, "no progress bar and no summary line");
  cmd->add_option("--param", o.params,
                  "NAME=VALUE: set a .param (every expression using it follows), an element's value (r1) or an N "
                  "line's parameter (n1.l1) before the run; may repeat");
  // Kept as text here and converted inside run's try block, so a size that cannot be read is
  // reported as a netsim error with exit status 2.
  cmd->add_option("--max-memory", o.max_memory,
                  "SIZE (512M, 4G): the most the rows kept for a MAT-file, plot, report or measurement may take "
                  "(default: half the machine's memory); CSV and rawfile files are written as the rows come; for a .step or "
                  "Monte Carlo, the run table and the runs at once; and the elements subcircuit instances expand into, "
                  "weighed before they are expanded");
  tools::add_picture_options(*cmd, o.pictures);
  cmd->add_option("--mc", o.mc, "Monte Carlo: N runs drawing the .tol tolerances (times the .step points)");
  tools::add_seed_option(*cmd, o.seed, "the Monte Carlo's base seed");
  tools::add_jobs_option(*cmd, o.jobs, "threads for .step and Monte Carlo runs (0: all cores, shared by MPI ranks)");
  cmd->add_option("--table", o.table, "write the run table of a .step or Monte Carlo as CSV");
  cmd->add_flag("--summary", o.summary, "print count, mean, deviation, min and max of each column");
  cmd->add_option("--quantile", o.quantiles, "add this quantile (0 to 1) to the summary (repeatable)");
  cmd->add_option("--limit", o.limits, "NAME=LOW:HIGH: the yield of a column inside the limits (repeatable)");
  cmd->add_option("--hist", o.histograms, "NAME=file.png: draw a histogram of a column (repeatable)");
  cmd->add_option("--scatter", o.scatters, "X,Y=file.png: draw column Y against column X (repeatable)");
  tools::add_isolation_options(*cmd, o.isolation);
  tools::add_time_limit_option(*cmd, o.time_limit);
  // One folder per use: without allow_extra_args(false), a netlist name written after the folder
  // would be taken as a second folder.
  cmd->add_option("--plugin-path", o.plugin_path,
                  "a folder to search for component plug-ins (repeatable), before CAPFRONT_PLUGIN_PATH and the "
                  "build's plug-in folder")
      ->allow_extra_args(false);
  // Fault injection, for tests of exactly one failing method, operation or
  // allocation: accepted, hidden from --help (docs/development.md has them).
  const char* faults = "";
  cmd->add_option("--nan-at-call", o.nan_at_call, "the N-th call of a component method writes NaN")->group(faults);
  cmd->add_option("--fail-operation", o.fail_operation,
                  "the N-th handle-giving engine operation of each component instance fails")
      ->group(faults);
  cmd->add_option("--fail-allocation", o.fail_allocation, "the N-th pmf_calloc of the components fails")->group(faults);
  return cmd;
}

// Does one run from the options to the exit status. Exceptions in the main sequence are caught
// here and turned into a message and a status; refused outputs, refused study options and studies
// return early and skip the closing summary and fault report.
int run(const run_options& o) {
  interrupt::install("netsim");
  const auto began = std::chrono::steady_clock::now();
  int status = 0;
  // simulate fills this by reference, so the statistics gathered before a solver failure are still
  // there for the summary.
  circuit::simulation_result result;
  // Declared before the circuit, so it is destroyed after it: the switches stay set until the
  // component instances are gone.
  const fault_switches faults(o);
  std::unique_ptr<circuit::circuit> c;
  bool ran = false;  // the analyses are done: a failure after them still has their summary
  try {
    // Isolated, each run's child keeps the limit, not the study.
    capfront::tools::start_time_limit(o.isolation.isolate && !o.isolation.child_run ? 0 : o.time_limit);
    // One budget serves twice: read_netlist gets it as a bound while subcircuits are expanded, and
    // run_outputs for the rows it keeps.
    const std::uint64_t budget =
        o.max_memory ? output::read_memory_size(*o.max_memory, "--max-memory") : output::default_memory_budget();
    // The --param values go in before anything else looks at the netlist, so the checks, the
    // choice between one run and a study, and the circuit all see the changed values.
    auto netlist = with_params(circuit::read_netlist(o.netlist, {}, budget), o.params);
    circuit::check_sampled_frequencies(netlist);
    // Outputs that would replace an input or each other are a usage error:
    // nothing has run, so no summary follows.
    try {
      check_run_outputs(o, netlist, plugin_search_folders(o.plugin_path));
    } catch (const std::invalid_argument& e) {
      std::cerr << "netsim: " << e.what() << '\n';
      return exit_user_error;
    }
    // Either --mc or a .step card makes this a study. The call sits inside the try block, so its
    // exceptions still reach the handlers below, and the return passes over the single run's
    // summary.
    if (o.mc || !netlist.steps.empty()) {
      return run_many(o, netlist);
    }
    // A single run goes on only if this returns nothing; otherwise the value is the exit status.
    if (const auto refused = refuse_study_options(o)) return *refused;
    const auto folders = plugin_search_folders(o.plugin_path);
    for (const auto& note : netlist.notes) std::cerr << "netsim: note: " << note << '\n';
    // Stored in the outer pointer, so that faults.report can read the instances at the end, even
    // after a failed simulation.
    c = circuit::elaborate(netlist, folders, {.fail_operation = o.fail_operation});
    // Has to come after check_run_outputs, which walks the elements to find the plug-in files, and
    // after elaborate, which builds the circuit from the netlist.
    circuit::release_elements(netlist);
    for (const auto& w : c->warnings) std::cerr << "netsim: warning: " << w << '\n';
    std::unique_ptr<output::progress_bar> bar;
    // The start hook must run before the other two, since they use bar without a null test. A bar
    // is made even with --quiet, which it is told about, so the hooks need no case for it. Each
    // update also passes the time to note_simulated_time and interrupt::note_time, whether or not
    // a bar shows.
    circuit::progress_hooks hooks{
        [&](double start, double end) { bar = std::make_unique<output::progress_bar>("tran", start, end, o.quiet); },
        [&](double t) {
          note_simulated_time(t);
          interrupt::note_time(t);
          bar->update(t);
        }, [&] { bar->finish(); }};
    // Must exist before simulate starts, because the callback passed there opens the outputs of an
    // analysis while the simulation is under way.
    run_outputs outputs(o, netlist, budget);
    circuit::simulate(netlist, *c, result, hooks, [&](const auto& a, auto& r) { outputs.open(a, r); });
    ran = true;
    // simulate has returned, so no hook can touch the bar after this.
    bar.reset();
    outputs.finish_streams(result);
    // Measurements and harmonics are both computed while the columns are still held, and printed
    // later from these copies.
    const auto measured = circuit::measure_cards(netlist, result);
    // Before write_kept, which drops the columns only .meas and .four read.
    const auto harmonics = circuit::fourier_cards(netlist, result);
    outputs.write_kept(result);
    std::string lines;
    // Results are matched to cards by position, so measured has to keep the order of
    // netlist.measurements.
    for (std::size_t k = 0; k < measured.size(); ++k) lines += analysis::result_lines(netlist.measurements[k].spec, measured[k]);
    output::standard_output() << lines;
    // The report reuses the lines printed above, so page and terminal show the same measurements.
    // Its wall time is taken here and can be a little shorter than that of the closing summary,
    // which also covers writing the report.
    if (!o.pictures.report.empty())
      write_run_report(o, netlist, result, lines, summary_line(result.stats, seconds_since(began)));
    write_fourier(o, harmonics);
  } catch (const circuit::solver_error& e) {
    std::cerr << "netsim: " << e.what() << '\n';
    // This handler stands before the general one because handlers are tried in order; behind it, a
    // solver failure that is also a std::exception would get the status of a usage error.
    status = exit_run_failed;
  } catch (const std::exception& e) {
    std::cerr << "netsim: " << e.what() << '\n';
    status = exit_user_error;
  }
  // A netlist or usage error ran nothing, and a summary of it would count
  // nothing; a run failure (3) counts what ran up to it.
  const bool counted = status == 0 || status == 3 || ran;
  // --quiet silences the summary of a successful run only. A netlist that cannot be read gives
  // status 2 with ran false and prints none; a solver failure prints one; so does a report that
  // cannot be written after the simulation, with status 2 but ran true.
  if (counted && (!o.quiet || status != 0)) std::cerr << "netsim: " << summary_line(result.stats, seconds_since(began)) << '\n';
  // Placed after the handlers so that the counts also appear when the injected fault made the run
  // fail.
  faults.report(c.get());
  return status;
}

}  // namespace capfront::netsim
