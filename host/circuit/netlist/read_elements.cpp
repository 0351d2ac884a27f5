// Element cards: R, C, L, K, E, G, F, H, B and N (a component instance).
#include "expression.h"
#include "reader_context.h"

#include <fmt/format.h>

#include <cctype>
#include <memory>
#include <set>

namespace capfront::circuit::reader {

namespace {

std::string letter(const context& c) { return std::string(1, static_cast<char>(std::toupper(c.subject[0]))); }

element two_terminal(const context& c, const std::string& form, bool takes_ic) {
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
    if (e.ic) c.fail(*name, "IC= is given twice");
    e.ic = c.number(*value);
  }
  return e;
}

// R's own name=value pairs: its temperature law and its noise flag; tc=a,b
// gives tc1 and tc2 at once.
void read_resistor_law(const context& c, std::size_t from, resistor_law& law) {
  const tokens& t = c.s.tokens;
  std::set<std::string> given;
  for (std::size_t j = from; j < t.size();) {
    if (!is_word(t[j]) || j + 2 >= t.size() || t[j + 1].kind != token::type::equals || !is_value(t[j + 2]))
      c.fail(t[j], "expected name=value, found '" + shown(t[j]) + "'");
    const std::string name = lower(t[j].text);
    const token& value = t[j + 2];
    j += 3;
    if (!given.insert(name).second) c.fail(t[j - 3], name + "= is given twice");
    if (name == "tc1" || name == "tc") law.tc1 = c.number(value);
    else if (name == "tc2") law.tc2 = c.number(value);
    else if (name == "temp") law.temp = c.number(value);
    else if (name == "dtemp") law.dtemp = c.number(value);
    else if (name == "noisy") {
      const double v = c.number(value);
      if (v != 0.0 && v != 1.0) c.fail(value, "noisy= is 0 or 1");
      law.noisy = v == 1.0;
    } else
      c.fail(t[j - 3], "unknown parameter '" + t[j - 3].text + "' (R takes tc1=, tc2=, tc=a,b, temp=, dtemp=, noisy=)");
    if (name == "tc" && j + 1 < t.size() && t[j].kind == token::type::comma) {
      if (!given.insert("tc2").second) c.fail(t[j + 1], "tc2= is given twice");
      law.tc2 = c.number(t[j + 1]);
      j += 2;
    }
  }
  if (given.contains("tc") && given.contains("tc1")) c.fail(t[from], "tc= and tc1= both give tc1");
  if (law.temp && !(*law.temp >= -kelvin_at_zero_celsius))
    c.fail(t[from], fmt::format("temp={} is below absolute zero (-273.15 degrees Celsius)", *law.temp));
}

element resistor(const context& c) {
  const tokens& t = c.s.tokens;
  const std::size_t fields = positional_count(t);
  check_positional(c, fields);
  c.expect_fields(fields, 4, "Rname n+ n- value [tc1=a] [tc2=b] [tc=a,b] [temp=T] [dtemp=dT] [noisy=0|1]");
  element e;
  e.nodes = {c.node(t[1]), c.node(t[2])};
  e.value = c.number(t[3]);
  read_resistor_law(c, fields, e.law);
  return e;
}
element capacitor(const context& c) { return two_terminal(c, "Cname n+ n- value [IC=v]", true); }
element inductor(const context& c) { return two_terminal(c, "Lname n+ n- value [IC=i]", true); }

element coupling(const context& c) {
  const tokens& t = c.s.tokens;
  check_positional(c, t.size());
  c.expect_fields(t.size(), 4, "Kname Lname1 Lname2 k");
  element e;
  for (std::size_t j : {1, 2}) {
    const std::string name = lower(t[j].text);
    if (!is_word(t[j]) || name[0] != 'l') c.fail(t[j], quoted(t[j]) + " is not an inductor name");
    e.coupled.push_back(c.scope.element(name));
  }
  e.value = c.number(t[3]);
  return e;
}

// Ename n+ n- nc+ nc- gain, or Ename n+ n- VALUE={expr} (G alike).
element voltage_controlled(const context& c) {
  const tokens& t = c.s.tokens;
  if (t.size() >= 5 && is_word(t[3]) && lower(t[3].text) == "value") {
    check_positional(c, 3);
    element e;
    e.nodes = {c.node(t[1]), c.node(t[2])};
    std::size_t from = t[4].kind == token::type::equals ? 5 : 4;
    if (from >= t.size()) c.fail(t.back(), "VALUE= needs an expression");
    e.behaviour = std::make_shared<const expression>(c.signals_expression(t[from], c.expression_text(from, t.size())));
    e.behaviour_is_current = c.subject[0] == 'g';
    return e;
  }
  check_positional(c, t.size());
  c.expect_fields(t.size(), 6, letter(c) + "name n+ n- nc+ nc- gain");
  element e;
  for (std::size_t j = 1; j <= 4; ++j) e.nodes.push_back(c.node(t[j]));
  e.value = c.number(t[5]);
  return e;
}

// Fname n+ n- Vname gain (H alike): controlled by the current through Vname.
element current_controlled(const context& c) {
  const tokens& t = c.s.tokens;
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
  for (std::size_t j = 1; j + 1 < fields; ++j) e.nodes.push_back(c.node(t[j]));
  const token& component = t[fields - 1];
  if (!is_word(component)) c.fail(component, quoted(component) + " is not a component name");
  e.component = component.text;
  std::set<std::string> seen;
  for (const auto& [name, value] : assignments(c, fields)) {
    if (!seen.insert(lower(name->text)).second) c.fail(*name, "parameter '" + name->text + "' is given twice");
    e.parameters.emplace_back(name->text, c.number(*value));
    e.parameter_texts.emplace_back(value->kind == token::type::word ? value->text : "");
  }
  return e;
}

}  // namespace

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
