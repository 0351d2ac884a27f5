// Element cards: R, C, L, K, E, G, F, H, B and N (a component instance).
#include "expression.h"
#include "reader_context.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <memory>
#include <optional>
#include <set>

namespace capfront::circuit::reader {

namespace {

// Turns one tokenised element line into an element record, with one reader for each kind of card,
// registered by lower-case letter in the table filled at the end. A reader checks the fields,
// resolves node and element names through the context and evaluates the numbers. Controlled
// sources try POLY first, then TABLE for E and G; each declines with nullopt when its keyword is
// absent, which leaves the simpler forms. Expression forms end in a shared expression, and
// behaviour_is_current tells a current source from a voltage source. Bad input goes to c.fail, and
// the code after such a call relies on it not returning.
std::string letter(const context& c) { return std::string(1, static_cast<char>(std::toupper(c.subject[0]))); }

// M=m stands for m elements in parallel: the value scaled by `parallel`
// applied m times (a capacitance times m, a resistance or inductance over m).
element two_terminal(const context& c, const std::string& form, bool takes_ic, double (*parallel)(double, double)) {
  const tokens& t = c.s.tokens;
  // The count includes the element's own name, so 4 means name, two nodes and value; it is also
  // the index where the name=value pairs begin.
  const std::size_t fields = positional_count(t);
  check_positional(c, fields);
  c.expect_fields(fields, 4, form);
  element e;
  e.nodes = {c.node(t[1]), c.node(t[2])};
  e.value = c.number(t[3]);
  // Empty until M= is seen, which is how a second M= is noticed, even one that repeats the same
  // number.
  std::optional<double> copies;
  for (const auto& [name, value] : assignments(c, fields)) {
    const std::string key = lower(name->text);
    if (key == "m") {
      if (copies) c.fail(*name, "M= is given twice");
      copies = c.number(*value);
      // Written as a negated comparison so that NaN is refused along with zero and negative
      // counts.
      if (!(*copies > 0)) c.fail(*value, "M= is a number of elements in parallel, above 0, not " + shown(*value));
      continue;
    }
    if (!takes_ic || key != "ic")
      c.fail(*name, "unknown parameter '" + name->text + "'" + (takes_ic ? " (it takes IC= and M=)" : " (it takes M=)"));
    if (e.ic) c.fail(*name, "IC= is given twice");
    e.ic = c.number(*value);
  }
  // Scaling waits until all pairs are read, so M= and IC= may come in either order. With M=3 a
  // capacitance of 2 becomes 6 and an inductance of 6 becomes 2.
  if (copies) e.value = parallel(e.value, *copies);
  return e;
}

double times(double value, double m) { return value * m; }
double over(double value, double m) { return value / m; }

// R's own name=value pairs: its temperature law, its noise flag and M=, the
// number of resistors in parallel (returned; 1 when not given); tc=a,b
// gives tc1 and tc2 at once.
double read_resistor_law(const context& c, std::size_t from, resistor_law& law) {
  double copies = 1.0;
  const tokens& t = c.s.tokens;
  std::set<std::string> given;
  // The body advances j itself: three tokens for a pair, and two more when tc= carries a second
  // value.
  for (std::size_t j = from; j < t.size();) {
    if (!is_word(t[j]) || j + 2 >= t.size() || t[j + 1].kind != token::type::equals || !is_value(t[j + 2]))
      c.fail(t[j], "expected name=value, found '" + shown(t[j]) + "'");
    const std::string name = lower(t[j].text);
    const token& value = t[j + 2];
    // j moves on before the value is used, so from here to the end of the chain the name is t[j -
    // 3] and t[j] is whatever follows the pair.
    j += 3;
    if (!given.insert(name).second) c.fail(t[j - 3], name + "= is given twice");
    if (name == "tc1" || name == "tc") law.tc1 = c.number(value);
    else if (name == "tc2") law.tc2 = c.number(value);
    else if (name == "temp") law.temp = c.number(value);
    else if (name == "dtemp") law.dtemp = c.number(value);
    else if (name == "m") {
      copies = c.number(value);
      if (!(copies > 0)) c.fail(value, "M= is a number of elements in parallel, above 0, not " + shown(value));
    }
    else if (name == "noisy") {
      const double v = c.number(value);
      if (v != 0.0 && v != 1.0) c.fail(value, "noisy= is 0 or 1");
      law.noisy = v == 1.0;
    } else
      c.fail(t[j - 3], "unknown parameter '" + t[j - 3].text + "' (R takes M=, tc1=, tc2=, tc=a,b, temp=, dtemp=, noisy=)");
    // In tc=0.001,2e-6 j now stands on the comma and the next token is tc2. A comma with nothing
    // after it is left for the next pass, which refuses it as no name=value pair.
    if (name == "tc" && j + 1 < t.size() && t[j].kind == token::type::comma) {
      // The second value counts as a given tc2=, so an explicit tc2= is refused whether it comes
      // before or after tc=a,b.
      if (!given.insert("tc2").second) c.fail(t[j + 1], "tc2= is given twice");
      law.tc2 = c.number(t[j + 1]);
      j += 2;
    }
  }
  // tc and tc1 are different names in the set, so the duplicate check above lets both through
  // although they write the same field.
  if (given.contains("tc") && given.contains("tc1")) c.fail(t[from], "tc= and tc1= both give tc1");
  // Exactly absolute zero is accepted; the negated comparison also refuses NaN.
  if (law.temp && !(*law.temp >= -kelvin_at_zero_celsius))
    c.fail(t[from], fmt::format("temp={} is below absolute zero (-273.15 degrees Celsius)", *law.temp));
  return copies;
}

element resistor(const context& c) {
  const tokens& t = c.s.tokens;
  const std::size_t fields = positional_count(t);
  check_positional(c, fields);
  c.expect_fields(fields, 4, "Rname n+ n- value [M=m] [tc1=a] [tc2=b] [tc=a,b] [temp=T] [dtemp=dT] [noisy=0|1]");
  element e;
  e.nodes = {c.node(t[1]), c.node(t[2])};
  e.value = c.number(t[3]);
  // The call fills e.law as well as returning M: 100 with M=4 is stored as 25, and without M= the
  // value is divided by 1.
  e.value = over(e.value, read_resistor_law(c, fields, e.law));
  return e;
}
element capacitor(const context& c) { return two_terminal(c, "Cname n+ n- value [IC=v] [M=m]", true, times); }
element inductor(const context& c) { return two_terminal(c, "Lname n+ n- value [IC=i] [M=m]", true, over); }

element coupling(const context& c) {
  const tokens& t = c.s.tokens;
  check_positional(c, t.size());
  // Only a line that is too short is refused by count, since any number of inductors from two up
  // may precede k.
  if (t.size() < 4) c.expect_fields(t.size(), 4, "Kname Lname1 Lname2 [Lname3 ...] k");
  element e;
  // Stops before the last token, which is k: in "K1 L1 L2 L3 0.9" the names are tokens 1 to 3.
  for (std::size_t j = 1; j + 1 < t.size(); ++j) {
    const std::string name = lower(t[j].text);
    if (!is_word(t[j]) || name[0] != 'l') c.fail(t[j], quoted(t[j]) + " is not an inductor name");
    e.coupled.push_back(c.scope.element(name));
  }
  e.value = c.number(t.back());
  return e;
}

// The value tokens from `from` on, without the parentheses and commas that
// may group them: "(3,0) (4,0)" reads as "3 0 4 0".
std::vector<const token*> values_from(const context& c, std::size_t from) {
  // The pointers refer into the statement's own token list, so they hold only as long as that list
  // is alive and unchanged.
  std::vector<const token*> values;
  for (std::size_t j = from; j < c.s.tokens.size(); ++j) {
    const token& x = c.s.tokens[j];
    // Grouping marks are skipped without being matched up, so only the order of the values carries
    // meaning.
    if (x.kind == token::type::open || x.kind == token::type::close || x.kind == token::type::comma) continue;
    if (!is_value(x)) c.fail(x, "unexpected '" + shown(x) + "'");
    values.push_back(&x);
  }
  return values;
}

// The terms of a SPICE polynomial in n controls, in SPICE's order: the
// constant, the n linear terms, then each higher degree's products of
// controls with indices not decreasing (x1 x1, x1 x2, x2 x2, ...), for as
// many terms as there are coefficients.
std::string polynomial_text(const std::vector<std::string>& controls, const std::vector<double>& coefficients) {
  const std::size_t n = controls.size();
  // Needs at least one coefficient, which the caller's count check guarantees. Seventeen
  // significant digits bring a double back unchanged, and the parentheses keep a negative sign
  // attached to its number.
  std::string text = fmt::format("({:.17g})", coefficients[0]);
  std::size_t next = 1;
  for (std::size_t degree = 1; next < coefficients.size(); ++degree) {
    // One control index per factor, starting with the first control in every place. For two
    // controls and coefficients 1 2 3 4 5 6 the indices run {0}, {1}, {0,0}, {0,1}, {1,1}, giving
    // 1 + 2*x1 + 3*x2 + 4*x1*x1 + 5*x1*x2 + 6*x2*x2.
    std::vector<std::size_t> index(degree, 0);
    for (;;) {
      if (next == coefficients.size()) break;
      const double p = coefficients[next++];
      // A zero coefficient still uses up its place in the order; only its text is left out.
      if (p != 0.0) {
        text += fmt::format(" + ({:.17g})", p);
        for (std::size_t k : index) text += "*" + controls[k];
      }
      // The next indices, not decreasing, in lexicographic order.
      std::size_t k = degree;
      while (k > 0 && index[k - 1] == n - 1) --k;
      // Every index is at the last control, so this degree is finished and the outer loop goes on
      // to the next.
      if (k == 0) break;
      // The rightmost index that can still rise goes up by one and all after it take the same
      // value. With three controls {0,2} becomes {1,1}, not {1,0}, which would repeat the product
      // of {0,1}.
      const std::size_t raised = index[k - 1] + 1;
      for (std::size_t j = k - 1; j < degree; ++j) index[j] = raised;
    }
  }
  return text;
}

// Ename n+ n- POLY(n) nc1+ nc1- ... p0 p1 ... (G alike), Fname n+ n- POLY(n)
// V1 ... p0 p1 ... (H alike): the polynomial as a behavioural source.
std::optional<element> polynomial(const context& c, bool controlled_by_voltage) {
  const tokens& t = c.s.tokens;
  // No result means the line has another form, and the caller goes on to try it; once the keyword
  // is seen, any mistake is an error.
  if (t.size() < 4 || !is_word(t[3]) || lower(t[3].text) != "poly") return std::nullopt;
  const std::string form = letter(c) + "name n+ n- POLY(n) " +
                           (controlled_by_voltage ? "nc1+ nc1- ... " : "Vname1 ... ") + "p0 p1 ...";
  if (t.size() < 7 || t[4].kind != token::type::open || t[6].kind != token::type::close)
    c.fail(t[3], "expected '" + form + "'");
  const double dimensions = c.number(t[5]);
  // The range is tested before the conversion to an integer below. It also keeps n at 1 or more,
  // which the index arithmetic in polynomial_text needs.
  if (!(dimensions >= 1 && dimensions <= 100) || dimensions != std::floor(dimensions))
    c.fail(t[5], "POLY(n) takes a whole number of controls from 1 to 100, given " + shown(t[5]));
  const auto n = static_cast<std::size_t>(dimensions);
  const auto values = values_from(c, 7);
  // A voltage control is a pair of nodes, a current control one source name. E with POLY(2)
  // therefore needs at least 2 * 2 + 1 = 5 values.
  const std::size_t per_control = controlled_by_voltage ? 2 : 1;
  if (values.size() < n * per_control + 1)
    c.fail(t.back(), fmt::format("POLY({}) takes {} {} and at least one coefficient, given {} values: expected '{}'", n,
                                 n * per_control, controlled_by_voltage ? "control nodes" : "controlling sources",
                                 values.size(), form));
  std::vector<std::string> controls;
  for (std::size_t k = 0; k < n; ++k) {
    if (controlled_by_voltage) {
      controls.push_back("v(" + values[2 * k]->text + "," + values[2 * k + 1]->text + ")");
      continue;
    }
    const token& source = *values[k];
    // A numeric word can name a node but is refused as a source name, which catches a coefficient
    // standing where a source belongs.
    if (!is_word(source) || is_number(source))
      c.fail(source, fmt::format("POLY({}) takes {} controlling sources; {} is not an element name", n, n, quoted(source)));
    controls.push_back("i(" + source.text + ")");
  }
  std::vector<double> coefficients;
  for (std::size_t k = n * per_control; k < values.size(); ++k) {
    // A wrong n shows up here, as surplus control names fall among the coefficients; hence the
    // message repeats how many controls POLY(n) takes.
    if (!is_number(*values[k]))
      c.fail(*values[k], fmt::format("POLY({}): coefficient {} is not a number (POLY({}) takes {} {})", n, quoted(*values[k]), n,
                                     n * per_control, controlled_by_voltage ? "control nodes" : "controlling sources"));
    coefficients.push_back(c.number(*values[k]));
  }
  element e;
  e.nodes = {c.node(t[1]), c.node(t[2])};
  e.behaviour = std::make_shared<const expression>(c.signals_expression(t[3], polynomial_text(controls, coefficients)));
  e.behaviour_is_current = c.subject[0] == 'g' || c.subject[0] == 'f';
  return e;
}

// Ename n+ n- TABLE {expr} [=] (x1, y1) (x2, y2) ... (G alike): linear
// between the points, flat outside them.
std::optional<element> table(const context& c) {
  const tokens& t = c.s.tokens;
  if (t.size() < 4 || !is_word(t[3]) || lower(t[3].text) != "table") return std::nullopt;
  const std::string form = letter(c) + "name n+ n- TABLE {expr} = (x1, y1) (x2, y2) ...";
  if (t.size() < 5 || !is_value(t[4])) c.fail(t[3], "expected '" + form + "'");
  // The equals sign is optional, so the points start at token 6 with it and at token 5 without.
  const std::size_t from = t.size() > 5 && t[5].kind == token::type::equals ? 6 : 5;
  const auto values = values_from(c, from);
  if (values.empty() || values.size() % 2 != 0)
    c.fail(values.empty() ? t[4] : *values.back(),
           fmt::format("TABLE takes (x, y) pairs, given {} values: expected '{}'", values.size(), form));
  std::vector<std::pair<double, double>> points;
  for (std::size_t k = 0; k < values.size(); k += 2) points.emplace_back(c.number(*values[k]), c.number(*values[k + 1]));
  element e;
  e.nodes = {c.node(t[1]), c.node(t[2])};
  // An expression_error knows nothing of the netlist, so it is turned into a failure placed at the
  // TABLE keyword.
  try {
    e.behaviour = std::make_shared<const expression>(piecewise_linear(c.signals_expression(t[4], t[4].text), points));
  } catch (const expression_error& x) {
    c.fail(t[3], x.what());
  }
  e.behaviour_is_current = c.subject[0] == 'g';
  return e;
}

// Ename n+ n- nc+ nc- gain, or Ename n+ n- VALUE={expr} (G alike).
element voltage_controlled(const context& c) {
  const tokens& t = c.s.tokens;
  if (auto e = polynomial(c, true)) return *e;
  if (auto e = table(c)) return *e;
  if (t.size() >= 5 && is_word(t[3]) && lower(t[3].text) == "value") {
    // Only the name and the two output nodes are checked as positional, because the rest of the
    // line belongs to the expression.
    check_positional(c, 3);
    element e;
    e.nodes = {c.node(t[1]), c.node(t[2])};
    std::size_t from = t[4].kind == token::type::equals ? 5 : 4;
    // At least five tokens are present, so this is reached only when the line ends right after the
    // equals sign.
    if (from >= t.size()) c.fail(t.back(), "VALUE= needs an expression");
    e.behaviour = std::make_shared<const expression>(c.signals_expression(t[from], c.expression_text(from, t.size())));
    e.behaviour_is_current = c.subject[0] == 'g';
    return e;
  }
  check_positional(c, t.size());
  c.expect_fields(t.size(), 6, letter(c) + "name n+ n- nc+ nc- gain");
  element e;
  // The output pair comes first and the controlling pair second; that order is all that tells them
  // apart in e.nodes.
  for (std::size_t j = 1; j <= 4; ++j) e.nodes.push_back(c.node(t[j]));
  e.value = c.number(t[5]);
  return e;
}

// Fname n+ n- Vname gain (H alike): controlled by the current through Vname.
element current_controlled(const context& c) {
  const tokens& t = c.s.tokens;
  if (auto e = polynomial(c, false)) return *e;
  check_positional(c, t.size());
  c.expect_fields(t.size(), 5, letter(c) + "name n+ n- Vname " + (c.subject[0] == 'f' ? "gain" : "transresistance"));
  element e;
  e.nodes = {c.node(t[1]), c.node(t[2])};
  if (!is_word(t[3])) c.fail(t[3], quoted(t[3]) + " is not an element name");
  e.control = c.scope.element(lower(t[3].text));
  e.value = c.number(t[4]);
  return e;
}

// Bname n+ n- V={expr} | I={expr}
element behavioural(const context& c) {
  const tokens& t = c.s.tokens;
  const std::string form = "Bname n+ n- V={expr} | I={expr}";
  if (t.size() < 6 || !is_word(t[3]) || t[4].kind != token::type::equals)
    c.fail(t[std::min<std::size_t>(t.size() - 1, 3)], "expected '" + form + "'");
  check_positional(c, 3);
  const std::string kind = lower(t[3].text);
  if (kind != "v" && kind != "i") c.fail(t[3], "'" + shown(t[3]) + "=' is neither V= nor I=: expected '" + form + "'");
  element e;
  e.nodes = {c.node(t[1]), c.node(t[2])};
  // The expression takes everything to the end of the line, so no further parameters can follow
  // it.
  e.behaviour = std::make_shared<const expression>(c.signals_expression(t[5], c.expression_text(5, t.size())));
  e.behaviour_is_current = kind == "i";
  return e;
}

element component_instance_line(const context& c) {
  const tokens& t = c.s.tokens;
  const std::size_t fields = positional_count(t);
  check_positional(c, fields);
  const std::string form = "Nname node ... COMPONENT [name=value ...]";
  if (fields < 2) c.fail(t[fields - 1], "no component named: expected '" + form + "'");
  element e;
  // The last positional field is the component and those between it and the name are nodes: "N1 a
  // b 0 AMP" gives a, b and 0. There may be none.
  for (std::size_t j = 1; j + 1 < fields; ++j) e.nodes.push_back(c.node(t[j]));
  const token& component = t[fields - 1];
  if (!is_word(component)) c.fail(component, quoted(component) + " is not a component name");
  e.component = component.text;
  std::set<std::string> seen;
  for (const auto& [name, value] : assignments(c, fields)) {
    // Names are compared without regard to case but stored as written.
    if (!seen.insert(lower(name->text)).second) c.fail(*name, "parameter '" + name->text + "' is given twice");
    e.parameters.emplace_back(name->text, c.number(*value));
    // One entry is added for each parameter, empty when the value is not a plain word, so that
    // both lists keep the same indices.
    e.parameter_texts.emplace_back(value->kind == token::type::word ? value->text : "");
  }
  return e;
}

}  // namespace

// The keys are lower case. E and G share a reader, as do F and H, and those readers look at the
// first letter of the subject to tell which card they have.
void add_element_cards(std::map<char, element_reader>& cards) {
  cards['r'] = resistor;
  cards['c'] = capacitor;
  cards['l'] = inductor;
  cards['k'] = coupling;
  cards['e'] = voltage_controlled;
  cards['g'] = voltage_controlled;
  cards['f'] = current_controlled;
  cards['h'] = current_controlled;
  cards['b'] = behavioural;
  cards['n'] = component_instance_line;
}

}  // namespace capfront::circuit::reader
