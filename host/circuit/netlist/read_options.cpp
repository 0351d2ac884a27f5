// Option cards: .options, .ic, .nodeset and .title.
#include "reader_context.h"

#include <fmt/format.h>

#include <cmath>
#include <set>

namespace capfront::circuit::reader {

namespace {

// What an option does here: sets a tolerance or limit, or is taken and
// named as ignored (with the reason).
struct option_rule {
  // Returns the address of the field inside the solver_options it is handed, so the reader can
  // store through it without knowing the field. Each row of the table has either this or
  // ignored_because, never both.
  double* (*slot)(solver_options&);  // null: ignored
  const char* ignored_because;
};

// Keys are lower case because the reader lowers an option's name before the lookup. The solver and
// method options have no row here: their values are words, and read_options handles them before it
// looks in the table. For maxstep, temp and tnom the slot calls emplace() first, so asking for the
// address already marks the value as given; call it only when a value is about to be stored.
const std::map<std::string, option_rule> option_rules = {
    {"reltol", {[](solver_options& o) { return &o.reltol; }, nullptr}},
    {"abstol", {[](solver_options& o) { return &o.abstol; }, nullptr}},
    {"vntol", {[](solver_options& o) { return &o.vntol; }, nullptr}},
    {"gmin", {[](solver_options& o) { return &o.gmin; }, nullptr}},
    {"maxstep", {[](solver_options& o) { return &o.maxstep.emplace(); }, nullptr}},
    {"temp", {[](solver_options& o) { return &o.temp.emplace(); }, nullptr}},
    {"tnom", {[](solver_options& o) { return &o.tnom.emplace(); }, nullptr}},
    {"chgtol", {nullptr, "the integrator's error control weighs node voltages and currents, not charges"}},
    {"trtol", {nullptr, "the integrator's error control is IDA's own"}},
    {"itl1", {nullptr, "the operating point takes up to 100 Newton iterations, then gmin and source stepping"}},
    {"itl2", {nullptr, "a DC sweep point takes up to 100 Newton iterations"}},
    {"itl4", {nullptr, "IDA limits its own corrector iterations per step"}},
    {"pivtol", {nullptr, "the linear solver pivots on its own"}},
    {"pivrel", {nullptr, "the linear solver pivots on its own"}},
};

// Tolerances finer than this make the error weights 1 / (1e-6 tol) overflow
// when squared: (1e146)^2 is still a double.
constexpr double finest_tolerance = 1e-140;

// An initial voltage or a guess larger than this makes the state's
// derivatives and error norms overflow on the first step.
constexpr double largest_node_value = 1e100;

// Flags without a value that SPICE decks carry for the listing.
const std::set<std::string> ignored_flags = {"noacct", "acct", "nopage", "nomod", "list", "node", "opts", "noinit", "keepopinfo"};

// Walks the card with one index: a listing flag uses one token, a name=value pair three. For
// ".options acct reltol=1e-4" j goes 1, 2, 5. An option given twice keeps its last value, since
// each store overwrites the one before.
void read_options(const context& c, netlist& n) {
  const tokens& t = c.s.tokens;
  if (t.size() == 1) c.fail(t[0], "expected name=value");
  std::size_t j = 1;
  while (j < t.size()) {
    const token& name = t[j];
    // A token that is no word becomes the empty string, which matches no flag and is then refused
    // by the name=value check below.
    const std::string option = is_word(name) ? lower(name.text) : "";
    // A flag counts as one only when no '=' follows. "node" alone is noted and skipped, while
    // "node=1" goes on as a pair and fails as an unknown option.
    if (ignored_flags.contains(option) && (j + 1 == t.size() || t[j + 1].kind != token::type::equals)) {
      n.notes.push_back(located(c.at(name)) + ": .options " + option + " is ignored (it shapes SPICE's listing)");
      ++j;
      continue;
    }
    if (!is_word(name) || j + 2 >= t.size() + 0 || t[j + 1].kind != token::type::equals || !is_value(t[j + 2]))
      c.fail(name, "expected name=value, found '" + shown(name) + "'");
    const token& value = t[j + 2];
    // Steps past the pair here, before the branches, so that each of them can simply continue. The
    // messages below use the saved name and value tokens, not j.
    j += 3;
    if (option == "solver") {
      const std::string solver = lower(value.text);
      if (solver == "dense") n.options.solver = linear_solver::dense;
      else if (solver == "klu") n.options.solver = linear_solver::klu;
      else c.fail(value, "solver must be dense or klu, not '" + shown(value) + "'");
      continue;
    }
    if (option == "method") {
      const std::string method = lower(value.text);
      if (!is_word(value) || (method != "gear" && method != "trap" && method != "trapezoidal"))
        c.fail(value, "method is gear or trap, not '" + shown(value) + "'");
      n.notes.push_back(located(c.at(name)) + ": .options method=" + method +
                        " is taken as netsim's one method: variable-order BDF (IDA), its order and step chosen by "
                        "its error control");
      continue;
    }
    const auto rule = option_rules.find(option);
    if (rule == option_rules.end()) {
      std::string known = "method, solver";
      for (const auto& [known_name, r] : option_rules) known += ", " + known_name;
      c.fail(name, "unknown option '" + shown(name) + "' (known: " + known + ")");
    }
    // The value is read before the rule is consulted, so even an ignored option such as itl1 has
    // its value evaluated.
    const double v = c.number(value);
    if (!rule->second.slot) {
      n.notes.push_back(located(c.at(name)) + ": .options " + option + " is ignored: " + rule->second.ignored_because);
      continue;
    }
    // Written as !(v > 0) so that NaN is refused along with zero and negative values. Temperatures
    // are exempt because they are in Celsius, where 0 and -40 are ordinary; they have their own
    // lower bound below.
    if (!(v > 0) && option != "temp" && option != "tnom") c.fail(value, option + " must be positive");
    // Only the two absolute tolerances have this floor. A value of exactly 1e-140 passes: its
    // weight is 1e146, and the square, 1e292, still fits a double.
    if ((option == "abstol" || option == "vntol") && v < finest_tolerance)
      c.fail(value, fmt::format("{} {} is finer than {:g}, where the integrator's error weights (a million times its "
                                "reciprocal, squared in its error norm) overflow a double",
                                option, shown(value), finest_tolerance));
    if ((option == "temp" || option == "tnom") && !(v >= -kelvin_at_zero_celsius))
      c.fail(value, fmt::format("{}={} is below absolute zero (-273.15 degrees Celsius)", option, v));
    *rule->second.slot(n.options) = v;
    if (rule->second.ignored_because)
      n.notes.push_back(located(c.at(name)) + ": .options " + option + " is ignored: " + rule->second.ignored_because);
  }
}

// v(node)=value ... into `into`.
void read_node_values(const context& c, std::map<std::string, node_value>& into) {
  // Each entry is exactly six tokens: v, (, node, ), =, value. For ".ic v(out)=2.5 v(in)=1" the
  // entries start at tokens 1 and 7 of 13. A differential form such as v(a,b) fails, because a
  // comma stands where the ')' must be.
  const tokens& t = c.s.tokens;
  if (t.size() == 1) c.fail(t[0], "expected v(node)=value");
  for (std::size_t j = 1; j < t.size(); j += 6) {
    // The length test comes first, since the tests after it index up to four tokens ahead and an
    // entry cut short would read past the end.
    const bool ok = j + 5 < t.size() && is_word(t[j]) && lower(t[j].text) == "v" &&
                    t[j + 1].kind == token::type::open && t[j + 3].kind == token::type::close &&
                    t[j + 4].kind == token::type::equals;
    if (!ok) c.fail(t[j], "expected v(node)=value, found '" + shown(t[j]) + "'");
    const double value = c.number(t[j + 5]);
    // The negated comparison also catches NaN, which a plain "greater than" test would let through
    // into the solver's starting state.
    if (!(std::abs(value) <= largest_node_value))
      c.fail(t[j + 5], fmt::format("v({})={} is out of range: a node's value is at most {:g} V in size, beyond which "
                                   "its derivatives overflow a double",
                                   shown(t[j + 2]), shown(t[j + 5]), largest_node_value));
    // The key is the node's name as resolved in the current scope, so two spellings of one node,
    // such as a port and the outer node bound to it, share one entry. A later value replaces the
    // earlier one, together with its source location.
    into[c.node(t[j + 2])] = {value, c.at(t[j + 2])};
  }
}

// Both cards share the syntax and the range check and differ only in the map they fill, so a node
// may have an entry in each.
void read_ic(const context& c, netlist& n) { read_node_values(c, n.initial_voltages); }
void read_nodeset(const context& c, netlist& n) { read_node_values(c, n.nodesets); }

// .temp T1 [T2 ...] (degrees Celsius): the circuit's temperature, before
// .options temp=; several values are one run each, as .step temp list is.
void read_temp(const context& c, netlist& n) {
  const tokens& t = c.s.tokens;
  if (t.size() < 2) c.fail(t[0], "expected .temp T [T2 ...] (degrees Celsius)");
  if (n.temp_card) c.fail(t[0], ".temp is given twice");
  // Values gather in a local sweep and reach the netlist only after every one has been checked.
  capfront::analysis::sweep values;
  values.name = "temp";
  for (std::size_t j = 1; j < t.size(); ++j) {
    if (!is_value(t[j])) c.fail(t[j], "unexpected '" + shown(t[j]) + "': .temp takes temperatures");
    const double v = c.number(t[j]);
    if (!(v >= -kelvin_at_zero_celsius))
      c.fail(t[j], fmt::format(".temp {} is below absolute zero (-273.15 degrees Celsius)", v));
    values.values.push_back(v);
  }
  // The first temperature is also the card's own value. ".temp 25 50 100" sets temp_card to 25 and
  // adds a step over 25, 50 and 100, while ".temp 25" sets temp_card and adds no step.
  n.temp_card = values.values.front();
  if (values.values.size() == 1) return;
  // Two steps over the same name would nest temperature inside itself, so a temp step already in
  // the list makes the card fail.
  for (const auto& s : n.steps)
    if (s.values.name == "temp") c.fail(t[0], "'temp' is stepped twice (.temp and .step temp)");
  n.steps.push_back({std::move(values), c.at(t[0])});
}

void read_title(const context& c, netlist& n) {
  n.title.clear();
  for (std::size_t j = 1; j < c.s.tokens.size(); ++j) {
    if (j > 1) n.title += ' ';
    n.title += shown(c.s.tokens[j]);
  }
}

}  // namespace

// The three spellings of .options share one handler. Only .ic and .nodeset may stand inside a
// .subckt, because they name nodes, which resolve separately for each instance; the other cards
// set values for the whole circuit.
void add_option_cards(std::map<std::string, card>& cards) {
  for (const char* name : {".options", ".option", ".opt"}) cards[name] = {read_options, false};
  cards[".ic"] = {read_ic, true};
  cards[".nodeset"] = {read_nodeset, true};
  cards[".title"] = {read_title, false};
  cards[".temp"] = {read_temp, false};
}

}  // namespace capfront::circuit::reader
