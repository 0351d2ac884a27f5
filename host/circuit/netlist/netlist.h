// A SPICE-style netlist as read from its file(s): elements, analyses,
// options, initial conditions and output requests, each element with the
// file and physical line it came from. Reading checks the syntax, numbers
// and parameter expressions; elaboration against the component plug-ins
// (node counts, parameter names, DC paths) happens in the engine.
#pragma once

#include "file_name.h"
#include "measurements.h"
#include "sweep.h"
#include "tolerance.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace capfront::circuit {

// Where something was written: a file's physical line, a file as a whole
// (line 0), or nowhere (no file either: what a tool's own table asked for).
struct source_location {
  file_name file;
  int line = 0;  // physical line, from 1, comments and blank lines counted; 0: none

  // "FILE:LINE", "FILE" without a line, "" for nowhere.
  std::string text() const;
  // What a message about this place starts with: "FILE:LINE: ", "FILE: " or "".
  std::string prefix() const;
};

// An error in a netlist: the message starts with its location's prefix.
struct netlist_error : std::runtime_error {
  netlist_error(const source_location& where, const std::string& what);
  source_location where;
};

class expression;
struct netlist_text;

enum class waveform_kind { none, sin, pulse, pwl, exp, sffm };

// A source's time dependence with its defaults filled in (SPICE's, from the
// first .tran's tstep and tstop):
//   sin:   vo va freq td theta phase(deg)     (6 values)
//   pulse: v1 v2 td tr tf pw per              (7 values)
//   pwl:   t1 v1 t2 v2 ...                    (pairs, times not decreasing)
//   exp:   v1 v2 td1 tau1 td2 tau2            (6 values)
//   sffm:  vo va fc mdi fs                    (5 values)
struct waveform {
  waveform_kind kind = waveform_kind::none;
  std::vector<double> args;
  // PWL: r= the time the sequence repeats from (none: held at its end),
  // td= a delay of the whole sequence.
  std::optional<double> repeat;
  double delay = 0.0;
};

struct source_spec {
  // DC value (also the transient value when no waveform); a source given
  // a waveform and no DC value takes the waveform's value at t = 0.
  double dc = 0.0;
  waveform transient;
  double ac_magnitude = 0.0;
  double ac_phase_deg = 0.0;
  // EXTERNAL: the value is set from outside between the integrator's stops
  // (a block diagram's input): `dc` (which starts at 0) at external_from,
  // changing from there at external_slope per second.
  bool external = false;
  double external_slope = 0.0, external_from = 0.0;
};

// R's temperature law, R(T) = R (1 + tc1 dT + tc2 dT^2) with dT = T - tnom,
// T the instance's temp= or else the circuit's temperature plus dtemp=
// (degrees Celsius), and whether it makes thermal noise.
struct resistor_law {
  double tc1 = 0.0, tc2 = 0.0;
  std::optional<double> temp;
  double dtemp = 0.0;
  bool noisy = true;
};

struct element {
  char kind = 0;                   // upper case: R C L K V I E G F H B N, and D for a built-in device
  std::string name;                // lower-cased, with its letter: "r1", "n1", "vin"
  std::vector<std::string> nodes;  // lower-cased; ground is "0" ("gnd" reads as "0")
  double value = 0.0;              // R ohms, C farads, L henries, K coefficient, E/G/F/H gain
  std::optional<double> ic;        // IC= on C (volts) and L (amperes)
  std::vector<std::string> coupled;  // K: the two inductor names, lower-cased
  std::string control;             // F and H: the element whose current controls them
  // B (V= or I=), E and G with VALUE=: the expression of node voltages,
  // branch currents and time, its signals named as the circuit's unknowns.
  std::shared_ptr<const expression> behaviour;
  bool behaviour_is_current = false;  // B I=, G VALUE=
  source_spec source;              // V and I
  resistor_law law;                // R
  // N: the component as written ("Dorvik") and its name=value pairs as
  // written (names keep their case; the engine matches them to the
  // component's own names without regard to case).
  std::string component;
  std::vector<std::pair<std::string, double>> parameters;
  // Each parameter's number as written ("1mH", "1m", "100pF"), empty for an
  // expression: the engine reads its unit against the one the component's
  // declaration gives the parameter.
  std::vector<std::string> parameter_texts;
  // A built-in device (D): its .model's name as written, lower-cased, and
  // the subcircuit instance path it was read in ("x1.x2"; empty at the top),
  // where the model is looked for first. Its instance parameters (area,
  // m=, off) are in `parameters`.
  std::string model;
  std::string model_scope;
  source_location where;
};

// .model NAME TYPE [(] name=value ... [)]: a device model as written. Its
// parameters are checked against the type's table when the circuit is
// elaborated.
struct model_card {
  std::string name;   // lower-cased, as written
  std::string scope;  // the subcircuit instance path it was read in ("" at the top)
  std::string type;   // upper-cased: "D", "NPN"
  std::vector<std::pair<std::string, double>> parameters;  // names as written
  std::vector<source_location> parameter_where;
  source_location where;
};

struct op_analysis {};
// What a .dc sweeps: a V or I source, a resistor's value, or temp.
struct dc_sweep {
  std::string source;  // lower-cased V, I or R name, or "temp"
  double start = 0, stop = 0, step = 0;
};
struct dc_analysis : dc_sweep {
  std::optional<dc_sweep> outer;  // .dc A ... B ...: B's sweep, outside A's
};
struct tran_analysis {
  double tstep = 0, tstop = 0, tstart = 0;
  std::optional<double> tmax;
  bool uic = false;
};
struct ac_analysis {
  enum class spacing { dec, oct, lin } kind = spacing::dec;
  int points = 0;  // per decade, per octave, or in all
  double fstart = 0, fstop = 0;
};

// .tf OUTPUT INPUT: the small-signal gain from a V or I source to an
// output, and the input and output resistances, at the operating point.
struct tf_analysis {
  std::vector<std::string> output;  // one or two nodes
  std::string column;               // "v(out)" as written, lower-cased
  std::string input;                // the source, lower-cased
};

// .noise v(out[,ref]) SRC dec|oct|lin N fstart fstop [points_per_summary]:
// the output noise density of the linearised circuit over the band, and the
// same referred to the input source SRC.
struct noise_analysis {
  std::vector<std::string> output;  // one or two nodes
  std::string column;               // "v(out)" as written, lower-cased
  std::string source;               // the independent V or I source, lower-cased
  ac_analysis band;
  int points_per_summary = 0;       // read as ngspice has it; netsim prints no summaries
};

// .pz in+ in- out+ out- vol|cur pol|zer|pz: the poles and zeros of
// (v(out+) - v(out-)) / (the input voltage or current at in+ in-).
struct pz_analysis {
  std::string in_p, in_n, out_p, out_n;  // nodes, lower-cased ("0" ground)
  bool voltage_input = true;             // vol; cur: a current into in+
  bool poles = true, zeros = true;
};

// .sens OUTPUT: d OUTPUT / d value of each R, V and I element at the
// operating point (DC).
struct sens_analysis {
  bool current = false;               // i(Vname); else v(a[,b])
  std::vector<std::string> operands;  // the nodes, or the source
  std::string column;                 // "v(out)" as written, lower-cased
};

struct analysis {
  std::optional<op_analysis> op;
  std::optional<tf_analysis> tf;
  std::optional<dc_analysis> dc;
  std::optional<tran_analysis> tran;
  std::optional<ac_analysis> ac;
  std::optional<noise_analysis> noise;
  std::optional<pz_analysis> pz;
  std::optional<sens_analysis> sens;
  source_location where;
};

// SPICE's defaults where the netlist gives none.
// The linear solver of every analysis: dense LU for small circuits, KLU for
// large ones, unless .options solver=dense|klu says which.
enum class linear_solver { automatic, dense, klu };

struct solver_options {
  double reltol = 1e-3;
  double abstol = 1e-12;
  double vntol = 1e-6;
  double gmin = 1e-12;
  std::optional<double> maxstep;
  linear_solver solver = linear_solver::automatic;
  std::optional<double> temp, tnom;  // degrees Celsius (.options temp= tnom=)
};

inline constexpr double default_celsius = 27.0;       // SPICE's nominal temperature
inline constexpr double kelvin_at_zero_celsius = 273.15;

// One requested output as written, lower-cased: "v(p1)", "v(a,b)",
// "i(vin)", "i(l1)", "n1.i11", "vm(p2)", "vp(p2)", "vr(x)", "vi(x)", "vdb(x)".
struct output_request {
  enum class quantity { v, i, element_variable } kind = quantity::v;
  // For v: one or two nodes; for i: the source or inductor name; for an
  // element variable: the instance name and the variable (case as declared
  // is resolved by the engine).
  std::vector<std::string> operands;
  // AC forms of v: 'm' magnitude, 'p' phase in degrees, 'r' real,
  // 'i' imaginary, 'd' decibels; 0 for the plain form.
  char ac_form = 0;
  std::string column;  // the column name, as written, lower-cased
  source_location where;
};

// .meas tran|ac|dc|op NAME ...: the card as written (without .meas), where it
// is, its parsed form, and the signals it reads as output requests (at the
// card's line), which the run adds to its columns when they are not there.
struct measurement_card {
  std::string text;
  source_location where;
  capfront::analysis::measurement_spec spec;
  std::vector<output_request> signals;
};

// .step [lin|dec|oct] [param] NAME ...: a sweep of a .param value.
struct step_card {
  capfront::analysis::sweep values;
  source_location where;
};

// .tol NAME SPEC [lot=NAME]: a Monte Carlo tolerance on a .param value
// ("rload"), an element's value ("r1", "c2") or a component parameter as
// the instance line gives it ("n1.l1"); NAME is lower-cased.
struct tolerance_card {
  std::string name;
  capfront::analysis::tolerance tol;
  source_location where;
};

// .four FREQ [NHARM] OUTPUT ...: the Fourier series of outputs over the
// transient's last period.
struct four_card {
  double frequency = 0;
  int harmonics = 10;  // the DC term and harmonics 1 to harmonics - 1
  std::vector<output_request> signals;
  source_location where;
};

// A value a .ic or .nodeset card gives a node, with the card's line.
struct node_value {
  double value = 0;
  source_location where;
};

struct netlist {
  std::string title;
  std::filesystem::path file;
  std::vector<std::filesystem::path> included;  // the files .include read
  std::vector<element> elements;      // in netlist order
  std::vector<model_card> models;     // .model cards, in netlist order
  std::vector<analysis> analyses;     // in netlist order, one kind each
  solver_options options;
  std::optional<double> temp_card;  // .temp T: before .options temp=, as in SPICE
  std::map<std::string, node_value> initial_voltages;  // .ic v(node)=value, node lower-cased
  std::map<std::string, node_value> nodesets;          // .nodeset v(node)=value: the operating point's first guess
  std::vector<output_request> outputs;             // .print and .save, in order, without repeats
  std::map<std::string, double> parameters;        // .param values, lower-cased names
  std::vector<measurement_card> measurements;      // in netlist order
  std::vector<step_card> steps;                    // nested in netlist order, the first slowest
  std::vector<tolerance_card> tolerances;          // in netlist order
  std::vector<four_card> fourier;                  // .four, in netlist order
  std::vector<std::string> notes;                  // what the reader tells the user (ignored options)
  // The files' text as read, kept so that a study makes the netlist of each
  // of its points without reading the files again.
  std::shared_ptr<const netlist_text> source;
};

// .param values that replace the netlist's own (a .step point, a Monte Carlo
// draw): the expressions that use them are evaluated with these.
using parameter_values = std::map<std::string, double>;

// Reads `file` and the files it includes (relative to the including file).
// Throws netlist_error naming the file and line, also for subcircuit
// instances that would expand into more elements than `memory_budget`
// bytes hold (0: the default budget, half the machine's memory), weighed
// before any is expanded.
// The first letters of the elements the reader knows itself, in
// alphabetical order ("BCEFGHIKLRV"); N, a component plug-in's instance, is
// not among them.
std::string builtin_element_letters();

netlist read_netlist(const std::filesystem::path& file, const parameter_values& replaced = {},
                     std::uint64_t memory_budget = 0);
// The same from text, `file` naming it in messages and anchoring includes.
netlist parse_netlist(const std::string& text, const std::filesystem::path& file,
                      const parameter_values& replaced = {}, std::uint64_t memory_budget = 0);
// The netlist of one point of a study (a .step point, a Monte Carlo draw):
// `parsed`'s statements evaluated again with `values`, nothing read from
// disk. A value named as a .param replaces it, so that every expression
// using it follows; any other name is an element's value or an N line's
// parameter, as a .tol names it ("r1", "n1.l1"). Throws
// std::invalid_argument for a name that is neither.
netlist netlist_at(const netlist& parsed, const parameter_values& values);

// The nominal value a .tol name stands for (a .param, an element's value, an
// N line's parameter), or nothing when the netlist has none of that name.
std::optional<double> tolerance_target_value(const netlist& n, const std::string& name);
// Sets an element's value or an N line's parameter (a .param is replaced by
// reading the netlist again with it, so that expressions follow).
void set_tolerance_target(netlist& n, const std::string& name, double value);

// Once the netlist is elaborated, its circuit holds all that a run reads of
// the elements: this gives their room back (on a large circuit most of the
// netlist's) and keeps the analyses, outputs and measurements. A study,
// which changes element values, keeps them.
void release_elements(netlist& n);

// A SPICE number: plain or exponent, then an optional scale factor
// T G Meg k m u n p f (any case; "m" milli, "meg" mega; "mil" 25.4e-6),
// then any letters, which are ignored ("10nF", "1kHz"). Returns nothing
// when `text` is not such a number.
std::optional<double> parse_spice_number(std::string_view text);

}  // namespace capfront::circuit
