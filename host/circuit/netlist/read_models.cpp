// .model cards and the lines of the built-in devices that use them (D). The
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

// Dname n+ n- model [area] [off] [name=value ...]
element diode(const context& c) {
  const tokens& t = c.s.tokens;
  const std::size_t fields = positional_count(t);
  check_positional(c, fields);
  const std::string form = "Dname n+ n- model [area] [off] [name=value ...]";
  if (fields < 4 || fields > 6) c.fail(t[std::min(fields, t.size()) - 1], "expected '" + form + "'");
  element e;
  e.nodes = {c.node(t[1]), c.node(t[2])};
  if (!is_word(t[3])) c.fail(t[3], quoted(t[3]) + " is not a model name: expected '" + form + "'");
  e.model = lower(t[3].text);
  e.model_scope = c.scope.path;
  for (std::size_t j = 4; j < fields; ++j) {
    if (is_word(t[j]) && lower(t[j].text) == "off")
      e.parameters.emplace_back("OFF", 1.0);
    else if (is_number(t[j]) && j == 4)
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

}  // namespace

void add_model_cards(std::map<std::string, card>& cards) { cards[".model"] = {model, true}; }
void add_device_cards(std::map<char, element_reader>& cards) { cards['d'] = diode; }

}  // namespace capfront::circuit::reader
