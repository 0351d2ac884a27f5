// The statements of a netlist into its data: elements, analyses, options,
// initial conditions, outputs; numbers and {expressions} evaluated.
#include "netlist.h"
#include "netlist_lines.h"
#include "param_expressions.h"
#include "quoted.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <set>

namespace capfront::circuit {

namespace {
std::string located(const source_location& where, const std::string& what) {
  const std::string file = where.file.string();
  return where.line > 0 ? file + ":" + std::to_string(where.line) + ": " + what : file + ": " + what;
}
}  // namespace

namespace {
// The number a .tol name stands for in the elements: an element's value, or
// a parameter an N line gives ("n1.l1"); null when there is none.
template <class Netlist>  // netlist or const netlist
auto target(Netlist& n, const std::string& name) -> decltype(&n.elements.front().value) {
  // `name` must be in lower case. Without a dot it is an element name; with one, "n1.l1" splits
  // into the N element "n1" and its parameter "l1", which is folded for the comparison because
  // parameters keep their written case.
  const auto dot = name.find('.');
  for (auto& e : n.elements) {
    if (dot == std::string::npos) {
      if (e.name == name && std::string("RCLKEG").find(e.kind) != std::string::npos) return &e.value;
    } else if (e.kind == 'N' && e.name == name.substr(0, dot)) {
      for (auto& [parameter, value] : e.parameters)
        if (lower_case(parameter) == name.substr(dot + 1)) return &value;
    }
  }
  return nullptr;
}
}  // namespace

netlist_error::netlist_error(const source_location& where_, const std::string& what)
    : std::runtime_error(located(where_, what)), where(where_) {}

namespace {

using tokens = std::vector<token>;

std::string lower(std::string text) { return lower_case(std::move(text)); }

bool is_word(const token& t) { return t.kind == token::type::word; }
bool is_value(const token& t) { return t.kind == token::type::word || t.kind == token::type::expression; }
std::string shown(const token& t) { return escaped_prefix(t.kind == token::type::expression ? "{" + t.text + "}" : t.text); }
// An expression counts as a number without being evaluated, so a fault inside it shows only when
// context::number reads it.
bool is_number(const token& t) {
  return t.kind == token::type::expression || (is_word(t) && parse_spice_number(t.text));
}

// What one statement is being read for: its file, its name for messages and
// the evaluator of its numbers.
struct context {
  // Both the statement and the evaluator are held by reference and must outlive the context; the
  // subject is a copy.
  const statement& s;
  std::string subject;  // "r1", ".tran"
  expression_evaluator& expressions;

  source_location at(const token& t) const { return {s.file, t.line}; }
  analysis analysis_here() const {
    analysis a;
    a.where = at(s.tokens.front());
    return a;
  }
  // The position is that of the token at fault, so an error on a '+' line names that physical line
  // rather than the one where the statement began.
  [[noreturn]] void fail(const token& t, const std::string& what) const {
    throw netlist_error(at(t), escaped_prefix(subject, 24) + ": " + what);
  }

  double number(const token& t) const {
    if (t.kind == token::type::expression) {
      try {
        // Parameters are defined under lower-case names, so the expression is folded before
        // evaluation. An evaluation error carries no position and is raised again at this token.
        return expressions.evaluate(lower(t.text));
      } catch (const expression_error& e) {
        fail(t, e.what());
      }
    }
    if (t.kind == token::type::word)
      if (const auto value = parse_spice_number(t.text)) return *value;
    fail(t, "bad number '" + shown(t) + "'");
  }

  std::string node(const token& t) const {
    if (!is_word(t)) fail(t, "'" + shown(t) + "' is not a node name");
    const std::string name = lower(t.text);
    // Ground has two spellings but one node name, so "GND" and "0" connect to each other.
    return name == "gnd" ? "0" : name;
  }

  // Exactly `count` fields as `form` says; the fault is at the first field
  // too many, or at the last one when some are missing.
  void expect_fields(std::size_t given, std::size_t count, const std::string& form) const {
    if (given == count) return;
    // `count` includes the statement's own name. For a count of 4, "r1 a b 1k 5" has 5 fields and
    // blames tokens[4], the "5"; "r1 a b" has 3 and blames tokens[2], the "b".
    const token& at_fault = given > count ? s.tokens[count] : s.tokens[given > 0 ? given - 1 : 0];
    fail(at_fault, "wrong number of fields: expected '" + form + "' (" + std::to_string(count) + " fields), found " +
                       std::to_string(given));
  }
};

// The leading fields of a statement: every token before the first name=value
// (the statement's own name is never one).
std::size_t positional_count(const tokens& t) {
  // In "c1 a 0 1n ic=2" the '=' is token 5, so the result is 4 and the pairs start at "ic".
  // Starting at 1 keeps the head out of the pairs.
  for (std::size_t j = 1; j + 1 < t.size(); ++j)
    if (t[j + 1].kind == token::type::equals) return j;
  return t.size();
}

// Points into the statement's tokens, so it is valid only while that statement is alive and its
// token list unchanged.
struct assignment {
  const token* name;
  const token* value;
};

// name=value pairs from `from` to the end.
std::vector<assignment> assignments(const context& c, std::size_t from) {
  const tokens& t = c.s.tokens;
  std::vector<assignment> pairs;
  // A pair takes exactly three tokens. Anything left over, such as a lone word after the last
  // pair, fails at its own token instead of being ignored.
  for (std::size_t j = from; j < t.size(); j += 3) {
    if (!is_word(t[j]) || j + 2 >= t.size() || t[j + 1].kind != token::type::equals || !is_value(t[j + 2]))
      c.fail(t[j], "expected name=value, found '" + shown(t[j]) + "'");
    pairs.push_back({&t[j], &t[j + 2]});
  }
  return pairs;
}

// Called before the fields are counted, so that a stray bracket or '=' is reported as itself and
// not as a wrong number of fields.
void check_positional(const context& c, std::size_t count) {
  for (std::size_t j = 0; j < count; ++j)
    if (!is_value(c.s.tokens[j])) c.fail(c.s.tokens[j], "unexpected '" + c.s.tokens[j].text + "'");
}

// ---- elements ----------------------------------------------------------

element two_terminal(const context& c, const std::string& form, bool takes_ic) {
  // Fills in nodes, value and initial condition only. As with the other element readers,
  // read_statement adds the kind, name and position afterwards.
  const tokens& t = c.s.tokens;
  const std::size_t fields = positional_count(t);
  check_positional(c, fields);
  c.expect_fields(fields, 4, form);
  element e;
  e.nodes = {c.node(t[1]), c.node(t[2])};
  e.value = c.number(t[3]);
  for (const auto& [name, value] : assignments(c, fields)) {
    if (!takes_ic || lower(name->text) != "ic")
      c.fail(*name, "unknown parameter '" + name->text + "'" + (takes_ic ? " (it takes IC=)" : ""));
    // e.ic is empty until the first IC=, which is how a second one is noticed.
    if (e.ic) c.fail(*name, "IC= is given twice");
    e.ic = c.number(*value);
  }
  return e;
}

element coupling(const context& c) {
  const tokens& t = c.s.tokens;
  // The whole statement is positional here, so a name=value pair is refused at its '='.
  check_positional(c, t.size());
  c.expect_fields(t.size(), 4, "Kname Lname1 Lname2 k");
  element e;
  for (std::size_t j : {1, 2}) {
    // Only the leading letter is tested, so an inductor may be defined further down in the
    // netlist. The name is folded to match the lower-case element names.
    const std::string name = lower(t[j].text);
    if (!is_word(t[j]) || name[0] != 'l') c.fail(t[j], "'" + shown(t[j]) + "' is not an inductor name");
    e.coupled.push_back(name);
  }
  e.value = c.number(t[3]);
  return e;
}

element controlled_source(const context& c) {
  const tokens& t = c.s.tokens;
  check_positional(c, t.size());
  c.expect_fields(t.size(), 6, std::string(1, static_cast<char>(std::toupper(c.subject[0]))) +
                                   "name n+ n- nc+ nc- gain");
  element e;
  // Order matters: the output pair n+ n- goes in first and the controlling pair nc+ nc- after it,
  // giving four nodes.
  for (std::size_t j = 1; j <= 4; ++j) e.nodes.push_back(c.node(t[j]));
  e.value = c.number(t[5]);
  return e;
}

// The values inside a waveform's parentheses, commas or blanks between;
// `j` is at the '(' and ends past the ')'.
std::vector<double> waveform_values(const context& c, std::size_t& j) {
  const tokens& t = c.s.tokens;
  // `j` must be at least 1, because the waveform's name is taken from the token just before it.
  const token& name = t[j - 1];
  if (j >= t.size() || t[j].kind != token::type::open) c.fail(name, lower(name.text) + " needs '(' after it");
  std::vector<double> values;
  // Commas are skipped wherever they stand, so "(0 1 1k)" and "(0,1,1k)" give the same three
  // values.
  for (++j; j < t.size() && t[j].kind != token::type::close; ++j)
    if (t[j].kind != token::type::comma) values.push_back(c.number(t[j]));
  if (j == t.size()) c.fail(t.back(), lower(name.text) + "( has no ')'");
  ++j;
  return values;
}

waveform read_waveform(const context& c, const std::string& kind, const token& at, std::vector<double> v) {
  const auto count = std::to_string(v.size());
  if (kind == "sin") {
    if (v.size() < 3 || v.size() > 6) c.fail(at, "SIN takes 3 to 6 values (vo va freq [td [theta [phase]]]), found " + count);
    // Padding to six lets later code index delay, damping and phase without a size check, as
    // value_at_zero does with a[3] and a[5]. Values left out count as 0.
    v.resize(6, 0.0);
    return {waveform_kind::sin, v};
  }
  if (kind == "pulse") {
    if (v.size() != 7) c.fail(at, "PULSE takes 7 values (v1 v2 td tr tf pw per), found " + count);
    return {waveform_kind::pulse, v};
  }
  // Times sit at even indexes and their values at the odd ones after them. Equal neighbouring
  // times pass the test below and describe a jump.
  if (v.empty() || v.size() % 2 != 0) c.fail(at, "PWL takes time-value pairs, found " + count + " values");
  for (std::size_t k = 2; k < v.size(); k += 2)
    if (v[k] < v[k - 2]) c.fail(at, "PWL times must not decrease");
  return {waveform_kind::pwl, v};
}

// The value a waveform starts from, which is the source's DC value when the
// netlist gives none.
double value_at_zero(const waveform& w) {
  // Relies on the sizes read_waveform has enforced: six values for sin, seven for pulse, at least
  // one pair for pwl.
  const auto& a = w.args;
  switch (w.kind) {
    // With a positive delay the source still rests at its offset. Otherwise the phase, in degrees,
    // counts: offset 1, amplitude 2 and phase 90 give 1 + 2 * sin(pi/2) = 3.
    case waveform_kind::sin: return a[3] > 0 ? a[0] : a[0] + a[1] * std::sin(a[5] * std::numbers::pi / 180.0);
    case waveform_kind::pulse: return a[0];
    case waveform_kind::pwl: {
      // Before its first point a PWL holds the first value, so a start at or after time 0 needs no
      // interpolation.
      if (a[0] >= 0) return a[1];
      // Finds the first point at or after 0 and interpolates from the one before. PWL(-1 0 1 10)
      // gives 0 + (10 - 0) * (0 - -1) / (1 - -1) = 5. The divisor cannot be 0, since the earlier
      // time is negative and this one is not.
      for (std::size_t k = 2; k < a.size(); k += 2)
        if (a[k] >= 0) return a[k - 1] + (a[k + 1] - a[k - 1]) * (0 - a[k - 2]) / (a[k] - a[k - 2]);
      // All points lie before time 0, so the last value holds.
      return a.back();
    }
    case waveform_kind::none: return 0.0;
  }
  return 0.0;
}

element independent_source(const context& c) {
  const tokens& t = c.s.tokens;
  const std::string form = std::string(1, static_cast<char>(std::toupper(c.subject[0]))) +
                           "name n+ n- [DC v] [AC mag [phase]] [SIN(...) | PULSE(...) | PWL(...)]";
  // Only a shortage is an error here; what follows the two nodes is read by the loop below.
  if (t.size() < 3) c.expect_fields(t.size(), 3, form);
  element e;
  e.nodes = {c.node(t[1]), c.node(t[2])};
  bool dc_given = false, ac_given = false;
  // The DC, AC and waveform parts may come in any order, each at most once. Each branch moves `j`
  // past what it used, and the last one throws, so the loop cannot stall.
  for (std::size_t j = 3; j < t.size();) {
    const token& at = t[j];
    const std::string word = is_word(at) ? lower(at.text) : "";
    // Once a DC value is known, another bare number falls through to the "unexpected" error
    // instead of replacing it.
    if (word == "dc" || (!dc_given && is_number(at))) {  // "DC v", or a bare value first
      if (dc_given) c.fail(at, "the DC value is given twice");
      if (word == "dc") {
        if (++j == t.size()) c.fail(at, "DC needs a value");
      }
      e.source.dc = c.number(t[j++]);
      dc_given = true;
    } else if (word == "ac") {
      if (ac_given) c.fail(at, "AC is given twice");
      if (++j == t.size()) c.fail(at, "AC needs a magnitude");
      e.source.ac_magnitude = c.number(t[j++]);
      // A number straight after the magnitude is taken as the phase, so in "v1 a 0 AC 1 5" the 5
      // is a phase and not a DC value.
      if (j < t.size() && is_number(t[j])) e.source.ac_phase_deg = c.number(t[j++]);
      ac_given = true;
    } else if (word == "sin" || word == "pulse" || word == "pwl") {
      if (e.source.transient.kind != waveform_kind::none) c.fail(at, "a second waveform");
      ++j;
      // waveform_values takes `j` by reference and leaves it past the ')', ready for the next
      // part.
      e.source.transient = read_waveform(c, word, at, waveform_values(c, j));
    } else {
      c.fail(at, "unexpected '" + shown(at) + "': expected '" + form + "'");
    }
  }
  // Must wait for the end of the loop, because an explicit DC value may follow the waveform. With
  // no waveform either, the result is 0.
  if (!dc_given) e.source.dc = value_at_zero(e.source.transient);
  return e;
}

element component_instance_line(const context& c) {
  const tokens& t = c.s.tokens;
  const std::size_t fields = positional_count(t);
  check_positional(c, fields);
  const std::string form = "Nname node ... COMPONENT [name=value ...]";
  if (fields < 2) c.fail(t[fields - 1], "no component named: expected '" + form + "'");
  element e;
  // The last positional field is the component and those between are nodes: "n1 a b PART l1=2" has
  // 4 such fields, nodes a and b, and component PART.
  for (std::size_t j = 1; j + 1 < fields; ++j) e.nodes.push_back(c.node(t[j]));
  const token& component = t[fields - 1];
  if (!is_word(component)) c.fail(component, "'" + shown(component) + "' is not a component name");
  // Component and parameter names keep their written case, while duplicates are looked for without
  // regard to it: "L1=1 l1=2" is refused.
  e.component = component.text;
  std::set<std::string> seen;
  for (const auto& [name, value] : assignments(c, fields)) {
    if (!seen.insert(lower(name->text)).second) c.fail(*name, "parameter '" + name->text + "' is given twice");
    e.parameters.emplace_back(name->text, c.number(*value));
  }
  return e;
}

// ---- dot commands ------------------------------------------------------

void read_dc(const context& c, netlist& n) {
  const tokens& t = c.s.tokens;
  check_positional(c, t.size());
  c.expect_fields(t.size(), 5, ".dc SRC start stop step");
  const std::string source = lower(t[1].text);
  if (!is_word(t[1]) || (source[0] != 'v' && source[0] != 'i'))
    c.fail(t[1], "'" + shown(t[1]) + "' is not a V or I source");
  dc_analysis dc{source, c.number(t[2]), c.number(t[3]), c.number(t[4])};
  // The quotient counts the steps and is negative when they lead away from stop: 0 to 5 by -1
  // gives -5. Zero is tested first so that nothing is divided by it; start equal to stop gives 0
  // and is accepted.
  if (dc.step == 0 || (dc.stop - dc.start) / dc.step < 0)
    c.fail(t[4], "the step must be non-zero and go from start towards stop");
  if ((dc.stop - dc.start) / dc.step > 1e7) c.fail(t[4], "the sweep would take more than 10 million points");
  // Appended only after the checks have passed. The other analysis readers keep to this order as
  // well.
  n.analyses.emplace_back(c.analysis_here()).dc = dc;
}

void read_tran(const context& c, netlist& n) {
  const tokens& t = c.s.tokens;
  check_positional(c, t.size());
  tran_analysis tran;
  std::size_t fields = t.size();
  // A trailing "uic" is taken off before the fields are counted, so it may follow two, three or
  // four times.
  if (is_word(t.back()) && lower(t.back().text) == "uic") {
    tran.uic = true;
    --fields;
  }
  if (fields < 3 || fields > 5)
    c.fail(t[std::min<std::size_t>(fields, 5) - (fields > 5 ? 0 : 1)],
           "wrong number of fields: expected '.tran tstep tstop [tstart [tmax]] [uic]', found " +
               std::to_string(t.size()));
  tran.tstep = c.number(t[1]);
  tran.tstop = c.number(t[2]);
  if (fields > 3) tran.tstart = c.number(t[3]);
  if (fields > 4) tran.tmax = c.number(t[4]);
  // Written as a negated comparison so that a NaN, which compares false with everything, is
  // refused too. The checks below and those of .ac and .options do the same.
  if (!(tran.tstep > 0)) c.fail(t[1], "tstep must be positive");
  if (!(tran.tstop > 0)) c.fail(t[2], "tstop must be positive");
  if (!(tran.tstart >= 0 && tran.tstart < tran.tstop)) c.fail(t[3], "tstart must lie in [0, tstop)");
  if (tran.tmax && !(*tran.tmax > 0)) c.fail(t[4], "tmax must be positive");
  n.analyses.emplace_back(c.analysis_here()).tran = tran;
}

void read_ac(const context& c, netlist& n) {
  const tokens& t = c.s.tokens;
  check_positional(c, t.size());
  c.expect_fields(t.size(), 5, ".ac dec|oct|lin n fstart fstop");
  ac_analysis ac;
  const std::string kind = lower(t[1].text);
  if (kind == "dec") ac.kind = ac_analysis::spacing::dec;
  else if (kind == "oct") ac.kind = ac_analysis::spacing::oct;
  else if (kind == "lin") ac.kind = ac_analysis::spacing::lin;
  else c.fail(t[1], "'" + shown(t[1]) + "' is not dec, oct or lin");
  const double points = c.number(t[2]);
  // The range is checked on the double, before the cast, because converting a value that does not
  // fit an int is undefined.
  if (!(points >= 1 && points <= 1e7 && points == std::floor(points)))
    c.fail(t[2], "the number of points must be a whole number from 1");
  ac.points = static_cast<int>(points);
  ac.fstart = c.number(t[3]);
  ac.fstop = c.number(t[4]);
  // Decade and octave sweeps multiply their way up from fstart and can never leave 0; a linear
  // sweep may start there, so only a negative value is refused for it below.
  if (!(ac.fstart > 0) && ac.kind != ac_analysis::spacing::lin) c.fail(t[3], "fstart must be positive");
  if (!(ac.fstart >= 0)) c.fail(t[3], "fstart must not be negative");
  if (!(ac.fstop >= ac.fstart)) c.fail(t[4], "fstop must not be below fstart");
  n.analyses.emplace_back(c.analysis_here()).ac = ac;
}

void read_ic(const context& c, netlist& n) {
  const tokens& t = c.s.tokens;
  if (t.size() == 1) c.fail(t[0], "expected v(node)=value");
  // One entry is six tokens: v ( node ) = value. The bounds test comes first in `ok`, so a cut-off
  // entry is reported and not read past the end.
  for (std::size_t j = 1; j < t.size(); j += 6) {
    const bool ok = j + 5 < t.size() && is_word(t[j]) && lower(t[j].text) == "v" &&
                    t[j + 1].kind == token::type::open && t[j + 3].kind == token::type::close &&
                    t[j + 4].kind == token::type::equals;
    if (!ok) c.fail(t[j], "expected v(node)=value, found '" + shown(t[j]) + "'");
    // A node named again takes the later value, and "gnd" and "0" are the same entry.
    n.initial_voltages[c.node(t[j + 2])] = c.number(t[j + 5]);
  }
}

void read_solver_option(const context& c, const token& value, solver_options& options) {
  const std::string word = lower(value.text);
  if (word == "dense") options.solver = linear_solver::dense;
  else if (word == "klu") options.solver = linear_solver::klu;
  else c.fail(value, "solver must be dense or klu, not '" + value.text + "'");
}

void read_options(const context& c, netlist& n) {
  const tokens& t = c.s.tokens;
  if (t.size() == 1) c.fail(t[0], "expected name=value");
  for (const auto& [name, value] : assignments(c, 1)) {
    const std::string option = lower(name->text);
    // The solver is a word, so it has to be handled before the value is read as a number.
    if (option == "solver") {
      read_solver_option(c, *value, n.options);
      continue;
    }
    const double v = c.number(*value);
    // Holds for each numeric option and comes before the name is looked at, so an unknown option
    // with a value of 0 is reported for its value first.
    if (!(v > 0)) c.fail(*value, option + " must be positive");
    if (option == "reltol") n.options.reltol = v;
    else if (option == "abstol") n.options.abstol = v;
    else if (option == "vntol") n.options.vntol = v;
    else if (option == "gmin") n.options.gmin = v;
    else if (option == "maxstep") n.options.maxstep = v;
    else c.fail(*name, "unknown option '" + name->text + "' (known: reltol, abstol, vntol, gmin, maxstep, solver)");
  }
}

// One output: v(n), v(a,b), vm(n) ..., i(name), or nname.var; `j` moves past it.
output_request read_output(const context& c, std::size_t& j) {
  // Needs a token at `j`. On success `j` lies past the whole output, which read_outputs uses to go
  // on and measured_signal to see whether anything is left.
  const tokens& t = c.s.tokens;
  const token& at = t[j];
  const std::string form = "expected v(n), v(a,b), vm|vp|vr|vi|vdb(...), i(Vname), i(Lname) or Nname.var";
  if (!is_word(at)) c.fail(at, "unexpected '" + shown(at) + "': " + form);
  const std::string word = lower(at.text);
  output_request out;
  out.where = c.at(at);
  if (j + 1 < t.size() && t[j + 1].kind == token::type::open) {
    // The character becomes ac_form; 0 marks the plain forms, and measured_signal relies on that
    // to tell AC outputs from the rest.
    static const std::map<std::string, char> forms = {{"v", 0},   {"vm", 'm'}, {"vp", 'p'}, {"vr", 'r'},
                                                      {"vi", 'i'}, {"vdb", 'd'}, {"i", 0}};
    const auto kind = forms.find(word);
    if (kind == forms.end()) c.fail(at, "'" + at.text + "(' is not an output: " + form);
    out.kind = word == "i" ? output_request::quantity::i : output_request::quantity::v;
    out.ac_form = kind->second;
    std::size_t k = j + 2;
    for (; k < t.size() && t[k].kind != token::type::close; ++k) {
      if (t[k].kind == token::type::comma) continue;
      out.operands.push_back(out.kind == output_request::quantity::v ? c.node(t[k]) : lower(t[k].text));
      if (!is_word(t[k])) c.fail(t[k], "'" + shown(t[k]) + "' is not a name");
    }
    if (k == t.size()) c.fail(t.back(), "'" + at.text + "(' has no ')'");
    const std::size_t most = out.kind == output_request::quantity::v ? 2 : 1;
    if (out.operands.empty() || out.operands.size() > most)
      c.fail(at, word + "() takes " + (most == 2 ? "one or two nodes" : "one element name"));
    // The column is rebuilt from lower-case tokens, so "V( a , b )" becomes "v(a,b)". It keeps a
    // node as written: v(gnd) has the operand "0" but the column "v(gnd)".
    out.column = word + "(";
    for (std::size_t m = j + 2; m < k; ++m) out.column += t[m].kind == token::type::comma ? "," : lower(t[m].text);
    out.column += ")";
    j = k + 1;
    return out;
  }
  const auto dot = word.find('.');
  // Splits at the first dot, with something required after it: "n1.i" gives the operands "n1" and
  // "i".
  if (word[0] != 'n' || dot == std::string::npos || dot + 1 == word.size())
    c.fail(at, "'" + at.text + "' is not an output: " + form);
  out.kind = output_request::quantity::element_variable;
  out.operands = {word.substr(0, dot), word.substr(dot + 1)};
  out.column = word;
  ++j;
  return out;
}

void read_outputs(const context& c, netlist& n) {
  const tokens& t = c.s.tokens;
  std::size_t j = 1;
  // The analysis word is accepted and dropped; requests for all analyses go into the same list.
  if (j < t.size() && is_word(t[j]) && std::set<std::string>{"tran", "ac", "dc", "op"}.contains(lower(t[j].text)))
    ++j;
  while (j < t.size()) {
    if (is_word(t[j]) && lower(t[j].text) == "all" && (j + 1 == t.size() || t[j + 1].kind != token::type::open)) {
      ++j;  // every node voltage and source current: what no request at all gives
      continue;
    }
    output_request out = read_output(c, j);
    // Columns compare equal whatever the case or spacing of the request, so "v(out)" and "V( OUT
    // )" give one output, at the place of the first.
    const bool repeat = std::any_of(n.outputs.begin(), n.outputs.end(),
                                    [&](const output_request& o) { return o.column == out.column; });
    if (!repeat) n.outputs.push_back(std::move(out));
  }
}

// ---- .param -------------------------------------------------------------

// .param name=value ...: a value runs to the next name=, so that it may be
// an expression with blanks in it, braced or not.
void read_params(const context& c, const parameter_values& replaced) {
  const tokens& t = c.s.tokens;
  if (t.size() < 4 || t[2].kind != token::type::equals) c.fail(t[t.size() > 1 ? 1 : 0], "expected name=value");
  for (std::size_t j = 1; j < t.size();) {
    const token& name_token = t[j];
    const std::string name = lower(name_token.text);
    if (!is_word(name_token) || j + 2 >= t.size() || t[j + 1].kind != token::type::equals)
      c.fail(name_token, "expected name=value, found '" + shown(name_token) + "'");
    // The name has to be usable inside an expression, so it is limited to letters, digits and '_',
    // with no digit in front.
    const bool valid = (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') &&
                       std::all_of(name.begin(), name.end(), [](unsigned char ch) { return std::isalnum(ch) || ch == '_'; });
    if (!valid) c.fail(name_token, "'" + name_token.text + "' cannot name a parameter");
    // The value ends before the token that has an '=' after it. In ".param a=1 + 2 b=3" the value
    // of `a` starts at token 3 and ends before token 6, the "b", leaving "1 + 2".
    std::size_t end = j + 2;
    while (end < t.size() && !(end + 1 < t.size() && t[end + 1].kind == token::type::equals)) ++end;
    const token& first = t[j + 2];
    double value = 0.0;
    // A replaced parameter takes the caller's value and its own text is not evaluated at all. The
    // lookup uses the lower-case name, so the keys of `replaced` must be in lower case.
    if (const auto given = replaced.find(name); given != replaced.end()) {
      value = given->second;
    } else if (end == j + 3 && is_number(first)) {
      value = c.number(first);
    } else {
      std::string text;
      for (std::size_t k = j + 2; k < end; ++k) {
        // Tokens have lost their blanks, so one is put back between neighbouring values; otherwise
        // "a b" would turn into the single name "ab".
        if (k > j + 2 && is_value(t[k]) && is_value(t[k - 1])) text += ' ';
        // Braces become parentheses to keep the grouping: "2*{a+b}" is evaluated as "2* (a+b)",
        // where bare text would multiply only `a`.
        text += t[k].kind == token::type::expression ? "(" + t[k].text + ")" : t[k].text;
      }
      try {
        value = c.expressions.evaluate(lower(text));
      } catch (const expression_error& e) {
        c.fail(first, e.what());
      }
    }
    try {
      // Defined at once, so later values, also on the same line, can use this parameter.
      c.expressions.define(name, value);
    } catch (const expression_error& e) {
      c.fail(name_token, e.what());
    }
    j = end;
  }
}


// ---- .meas, .step, .tol -------------------------------------------------

// The statement's tokens from `from` on as text for the analysis parsers:
// names and numbers as written, {expressions} as their values.
std::string card_text(const context& c, std::size_t from) {
  const tokens& t = c.s.tokens;
  std::string text;
  for (std::size_t k = from; k < t.size(); ++k) {
    // Restores only the blanks that separate things: between two values, and after a ')' with a
    // value behind it. Punctuation is written without blanks around it.
    if (k > from && is_value(t[k]) && (is_value(t[k - 1]) || t[k - 1].kind == token::type::close)) text += ' ';
    switch (t[k].kind) {
      // fmt's "{}" writes the shortest decimal that reads back as the same double, so passing the
      // value through text loses nothing.
      case token::type::expression: text += fmt::format("{}", c.number(t[k])); break;
      case token::type::open: text += '('; break;
      case token::type::close: text += ')'; break;
      case token::type::equals: text += '='; break;
      case token::type::comma: text += ','; break;
      case token::type::word: text += t[k].text; break;
    }
  }
  return text;
}

std::optional<double> spice_number(std::string_view text) { return parse_spice_number(text); }

// A signal a measurement reads, as the output request .print would make of it.
output_request measured_signal(const context& c, const std::string& signal, capfront::analysis::analysis_kind kind) {
  // The signal is wrapped in a tiny netlist so that it goes through the same tokenizer and
  // read_output as a .print line. The first line serves as the title, and .end is required of a
  // top file.
  const auto line = read_statements("signal\n.print " + signal + "\n.end\n", c.s.file);
  if (line.statements.size() != 1 || line.statements[0].tokens.size() < 2)
    c.fail(c.s.tokens.front(), "'" + signal + "' is not a signal");
  // Refers to the statement inside `line`, which therefore has to stay alive until the output is
  // read.
  const context inner{line.statements[0], c.subject, c.expressions};
  std::size_t j = 1;
  output_request out;
  try {
    out = read_output(inner, j);
  } catch (const netlist_error&) {
    c.fail(c.s.tokens.front(), "'" + signal + "' is not a signal: expected v(n), v(a,b), vm|vp|vr|vi|vdb(...), "
                               "i(Vname), i(Lname) or Nname.var");
  }
  // read_output stops after one output; tokens still unread mean that the text held more than a
  // single signal.
  if (j != line.statements[0].tokens.size()) c.fail(c.s.tokens.front(), "'" + signal + "' is not one signal");
  const bool ac = kind == capfront::analysis::analysis_kind::ac;
  if (ac && out.ac_form == 0)
    c.fail(c.s.tokens.front(), "an AC measurement reads a real value: write vm(x), vp(x), vdb(x), vr(x) or vi(x), "
                               "not " + signal);
  if (!ac && out.ac_form != 0) c.fail(c.s.tokens.front(), signal + " is an AC output; this measurement is not .meas ac");
  out.where = c.at(c.s.tokens.front());
  return out;
}

void read_meas(const context& c, netlist& n) {
  const std::string text = card_text(c, 1);
  auto parsed = capfront::analysis::parse_measurement(text, spice_number);
  if (!parsed) c.fail(c.s.tokens.front(), parsed.error);
  measurement_card card{text, c.at(c.s.tokens.front()), *parsed.value, {}};
  const auto& spec = card.spec;
  // Names must be unique without regard to case, across measurements of all analysis kinds.
  for (const auto& earlier : n.measurements)
    if (lower(earlier.spec.name) == lower(spec.name))
      c.fail(c.s.tokens.front(), "measurement '" + spec.name + "' is already defined at " +
                                     earlier.where.file.string() + ":" + std::to_string(earlier.where.line));
  std::vector<std::string> signals{spec.signal};
  // The condition's signal is added only when it differs from the measured one. Empty names are
  // skipped below, so the first entry of card.signals is the condition's signal when nothing else
  // is measured.
  if (spec.when && spec.when->signal != spec.signal) signals.push_back(spec.when->signal);
  for (const auto& signal : signals)
    if (!signal.empty()) card.signals.push_back(measured_signal(c, signal, spec.analysis));
  n.measurements.push_back(std::move(card));
}

void read_step(const context& c, netlist& n) {
  auto parsed = capfront::analysis::parse_step(card_text(c, 1), spice_number);
  // fail puts the subject in front, so the parser's own ".step: ", 7 characters long, is cut off
  // to avoid saying it twice.
  if (!parsed) c.fail(c.s.tokens.front(), parsed.error.substr(parsed.error.starts_with(".step: ") ? 7 : 0));
  // Folded because check_targets looks the name up among the parameters, which are stored in lower
  // case.
  parsed.value->name = lower(parsed.value->name);
  for (const auto& earlier : n.steps)
    if (earlier.values.name == parsed.value->name)
      c.fail(c.s.tokens.front(), "'" + parsed.value->name + "' is stepped twice");
  n.steps.push_back({std::move(*parsed.value), c.at(c.s.tokens.front())});
}

void read_tol(const context& c, netlist& n) {
  const tokens& t = c.s.tokens;
  const std::string form = ".tol NAME tol=5%|gauss(5%, 3) [lot=NAME]";
  if (t.size() < 3 || !is_word(t[1])) c.fail(t[0], "expected '" + form + "'");
  // The name is taken from token 1 and only the rest is parsed: for ".tol r1 tol=5%" the parser
  // gets "tol=5%".
  auto parsed = capfront::analysis::parse_tolerance(card_text(c, 2), spice_number);
  if (!parsed) c.fail(t[2], parsed.error);
  const std::string name = lower(t[1].text);
  for (const auto& earlier : n.tolerances)
    if (earlier.name == name) c.fail(t[1], "'" + name + "' has a tolerance already");
  n.tolerances.push_back({name, *parsed.value, c.at(t[1])});
}

// After the whole netlist: a stepped name is a .param; a toleranced one a
// .param, a valued element or a parameter its component line gives.
void check_targets(const netlist& n) {
  // Needs the complete netlist, since a .meas, .step or .tol line may stand above the analysis,
  // parameter or element it refers to.
  for (const auto& m : n.measurements) {
    const auto kind = m.spec.analysis;
    const bool present = std::any_of(n.analyses.begin(), n.analyses.end(), [&](const analysis& a) {
      using k = capfront::analysis::analysis_kind;
      return (kind == k::tran && a.tran) || (kind == k::ac && a.ac) || (kind == k::dc && a.dc) || (kind == k::op && a.op);
    });
    if (!present) throw netlist_error(m.where, "measurement '" + m.spec.name + "' needs an analysis of its kind in the netlist");
  }
  for (const auto& s : n.steps)
    if (!n.parameters.contains(s.values.name))
      throw netlist_error(s.where, ".step: '" + s.values.name + "' is no .param of the netlist");
  for (const auto& tol : n.tolerances)
    if (!tolerance_target_value(n, tol.name))
      throw netlist_error(tol.where, ".tol: '" + tol.name +
                                         "' is no .param, no R, C, L, K, E or G element, and no parameter an N line "
                                         "gives (write n1.l1)");
}

// Known to the reader only to give a clearer message than "unknown dot command".
const std::set<std::string> unsupported_analyses = {".noise", ".tf", ".four", ".pz", ".sens", ".disto", ".pss", ".sp"};

void read_statement(const statement& s, netlist& n, expression_evaluator& expressions,
                    std::map<std::string, source_location>& names) {
  const token& head = s.tokens.front();
  const std::string word = lower(head.text);
  context c{s, word, expressions};
  if (!is_word(head)) throw netlist_error(c.at(head), "a line cannot start with '" + shown(head) + "'");
  if (word[0] == '.') {
    // interpret has already read these in a pass of their own; reading them again would define
    // each parameter twice.
    if (word == ".param") return;  // read before everything else
    if (word == ".op") {
      if (s.tokens.size() > 1) c.fail(s.tokens[1], ".op takes nothing after it");
      n.analyses.emplace_back(c.analysis_here()).op = op_analysis{};
    } else if (word == ".dc") {
      read_dc(c, n);
    } else if (word == ".tran") {
      read_tran(c, n);
    } else if (word == ".ac") {
      read_ac(c, n);
    } else if (word == ".ic") {
      read_ic(c, n);
    } else if (word == ".options" || word == ".option" || word == ".opt") {
      read_options(c, n);
    } else if (word == ".print" || word == ".save") {
      read_outputs(c, n);
    } else if (word == ".meas" || word == ".measure") {
      read_meas(c, n);
    } else if (word == ".step") {
      read_step(c, n);
    } else if (word == ".tol") {
      read_tol(c, n);
    } else if (word == ".title") {
      // Replaces the title taken from the first line. The words are joined with single blanks,
      // whatever the spacing was.
      n.title.clear();
      for (std::size_t j = 1; j < s.tokens.size(); ++j) n.title += (j > 1 ? " " : "") + shown(s.tokens[j]);
    } else if (unsupported_analyses.contains(word)) {
      throw netlist_error(c.at(head), "unsupported analysis '" + word + "' (analyses: .op, .dc, .tran, .ac)");
    } else {
      throw netlist_error(c.at(head), "unknown dot command '" + escaped_prefix(word) + "'");
    }
    return;
  }

  element e;
  // The first letter of the name picks the reader, so an element's type cannot be told apart from
  // its name.
  switch (word[0]) {
    case 'r': e = two_terminal(c, "Rname n+ n- value", false); break;
    case 'c': e = two_terminal(c, "Cname n+ n- value [IC=v]", true); break;
    case 'l': e = two_terminal(c, "Lname n+ n- value [IC=i]", true); break;
    case 'k': e = coupling(c); break;
    case 'v':
    case 'i': e = independent_source(c); break;
    case 'e':
    case 'g': e = controlled_source(c); break;
    case 'n': e = component_instance_line(c); break;
    default:
      throw netlist_error(c.at(head), "unknown element letter '" + std::string(1, head.text[0]) + "' in '" +
                                          shown(head) + "' (elements: R C L K V I E G, and N for a component)");
  }
  // Upper case here is what target() compares with, while the name stays in lower case.
  e.kind = static_cast<char>(std::toupper(word[0]));
  e.name = word;
  e.where = c.at(head);
  // emplace leaves an existing entry alone, so `earlier` still gives the first definition for the
  // message. "R1" and "r1" count as the same name.
  const auto [earlier, fresh] = names.emplace(word, e.where);
  if (!fresh)
    throw netlist_error(e.where, "'" + word + "' is already defined at " + earlier->second.file.string() + ":" +
                                     std::to_string(earlier->second.line));
  n.elements.push_back(std::move(e));
}

netlist interpret(netlist_statements text, const std::filesystem::path& file, const parameter_values& replaced) {
  netlist n;
  n.title = std::move(text.title);
  n.file = file;
  n.included = std::move(text.included);
  // One evaluator serves the whole netlist: the first pass fills it and the second reads from it.
  expression_evaluator expressions;
  // Parameters first, in order: an element may use one defined below it.
  for (const auto& s : text.statements)
    if (is_word(s.tokens.front()) && lower(s.tokens.front().text) == ".param")
      read_params({s, ".param", expressions}, replaced);
  std::map<std::string, source_location> names;
  for (const auto& s : text.statements) read_statement(s, n, expressions, names);
  // Has to come before check_targets, which looks up step and tolerance names in n.parameters.
  n.parameters = expressions.values();
  check_targets(n);
  return n;
}

}  // namespace

netlist parse_netlist(const std::string& text, const std::filesystem::path& file, const parameter_values& replaced) {
  return interpret(read_statements(text, file), file, replaced);
}

netlist read_netlist(const std::filesystem::path& file, const parameter_values& replaced) {
  return parse_netlist(read_netlist_file(file, {file, 0}), file, replaced);
}

std::optional<double> tolerance_target_value(const netlist& n, const std::string& name) {
  // A .param is preferred to an element of the same name. `name` must be in lower case, as
  // read_tol stores it.
  if (const auto p = n.parameters.find(name); p != n.parameters.end()) return p->second;
  if (const auto* value = target(n, name)) return *value;
  return std::nullopt;
}

// Writes into elements only; a name target() does not find there, such as one that is just a
// .param, changes nothing. Values computed from a parameter are plain numbers by now, so a new
// parameter value takes effect by parsing again with `replaced`.
void set_tolerance_target(netlist& n, const std::string& name, double value) {
  if (auto* v = target(n, name)) *v = value;
}

}  // namespace capfront::circuit
