// .model cards and the lines of the built-in devices that use them (D, J, M, Q, S, W). The
// reader keeps what is written; the parameters are checked against the
// device type's table when the circuit is elaborated, which knows the types.
#include "reader_context.h"

#include <cctype>
#include <set>

namespace capfront::circuit::reader {

namespace {

std::string upper(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

// .model NAME TYPE [(] name=value [,] ... [)]
void model(const context& c, netlist& n) {
  const tokens& t = c.s.tokens;
  const std::string form = ".model NAME TYPE (name=value ...)";
  if (t.size() < 3 || !is_word(t[1]) || !is_word(t[2]))
    c.fail(t[std::min<std::size_t>(t.size() - 1, 1)], "expected '" + form + "'");
  model_card m;
  m.name = lower(t[1].text);
  m.scope = c.scope.path;
  m.type = upper(t[2].text);
  m.where = c.at(t[0]);
  std::set<std::string> seen;
  for (std::size_t j = 3; j < t.size(); ++j) {
    const auto kind = t[j].kind;
    if (kind == token::type::open || kind == token::type::close || kind == token::type::comma) continue;
    if (!is_word(t[j]) || j + 2 >= t.size() || t[j + 1].kind != token::type::equals || !is_value(t[j + 2]))
      c.fail(t[j], "model " + m.name + ": expected name=value, found '" + shown(t[j]) + "'");
    if (!seen.insert(lower(t[j].text)).second)
      c.fail(t[j], "model " + m.name + ": parameter '" + t[j].text + "' is given twice");
    m.parameters.emplace_back(t[j].text, c.number(t[j + 2]));
    m.parameter_where.push_back(c.at(t[j]));
    j += 2;
  }
  n.models.push_back(std::move(m));
}

// A device line: its name, `node_count` nodes, a controlling source's name
// (W), its model, then an area (D), ON or OFF, and name=value pairs.
element device_line(const context& c, std::size_t node_count, bool controlled, bool takes_area, const std::string& form) {
  const tokens& t = c.s.tokens;
  const std::size_t fields = positional_count(t);
  check_positional(c, fields);
  const std::size_t model = 1 + node_count + (controlled ? 1 : 0);
  if (fields <= model || fields > model + 3) c.fail(t[std::min(fields, t.size()) - 1], "expected '" + form + "'");
  element e;
  for (std::size_t j = 1; j <= node_count; ++j) e.nodes.push_back(c.node(t[j]));
  if (controlled) {
    const token& source = t[node_count + 1];
    if (!is_word(source)) c.fail(source, quoted(source) + " is not an element name: expected '" + form + "'");
    e.control = c.scope.element(lower(source.text));
  }
  if (!is_word(t[model])) c.fail(t[model], quoted(t[model]) + " is not a model name: expected '" + form + "'");
  e.model = lower(t[model].text);
  e.model_scope = c.scope.path;
  for (std::size_t j = model + 1; j < fields; ++j) {
    const std::string word = is_word(t[j]) ? lower(t[j].text) : "";
    if (word == "off" || word == "on")
      e.parameters.emplace_back(word == "on" ? "ON" : "OFF", 1.0);
    else if (takes_area && j == model + 1 && is_number(t[j]))
      e.parameters.emplace_back("AREA", c.number(t[j]));
    else
      c.fail(t[j], "unexpected '" + shown(t[j]) + "': expected '" + form + "'");
  }
  std::set<std::string> seen;
  for (const auto& [name, p] : e.parameters) seen.insert(lower(name));
  for (const auto& [name, value] : assignments(c, fields)) {
    if (!seen.insert(lower(name->text)).second) c.fail(*name, "parameter '" + name->text + "' is given twice");
    e.parameters.emplace_back(name->text, c.number(*value));
  }
  return e;
}

element diode(const context& c) { return device_line(c, 2, false, true, "Dname n+ n- model [area] [off] [name=value ...]"); }
// Qname nc nb ne [ns] model ...: a fifth field that is a word other than
// OFF, after four nodes, is the model (the fourth node the substrate's).
element bipolar(const context& c) {
  const tokens& t = c.s.tokens;
  const std::size_t fields = positional_count(t);
  const bool substrate = fields > 5 && is_word(t[5]) && !is_number(t[5]) && lower(t[5].text) != "off";
  auto e = device_line(c, substrate ? 4 : 3, false, true, "Qname nc nb ne [ns] model [area] [off] [name=value ...]");
  if (substrate) e.nodes.pop_back();  // no substrate junction is modelled: the node is only read
  return e;
}
element jfet(const context& c) {
  return device_line(c, 3, false, true, "Jname nd ng ns model [area] [off] [name=value ...]");
}
element mosfet(const context& c) {
  return device_line(c, 4, false, false, "Mname nd ng ns nb model [off] [name=value ...]");
}
element voltage_switch(const context& c) { return device_line(c, 4, false, false, "Sname n+ n- nc+ nc- model [on|off]"); }
element current_switch(const context& c) { return device_line(c, 2, true, false, "Wname n+ n- Vname model [on|off]"); }

}  // namespace

void add_model_cards(std::map<std::string, card>& cards) { cards[".model"] = {model, true}; }
void add_device_cards(std::map<char, element_reader>& cards) {
  cards['d'] = diode;
  cards['j'] = jfet;
  cards['m'] = mosfet;
  cards['q'] = bipolar;
  cards['s'] = voltage_switch;
  cards['w'] = current_switch;
}

}  // namespace capfront::circuit::reader
