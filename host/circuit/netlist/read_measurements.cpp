// Output and study cards: .print and .save, .meas, .step and .tol.
#include "measurements.h"
#include "output_names.h"
#include "reader_context.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace capfront::circuit {

namespace {
// The number a .tol name stands for in the elements: an element's value
// ("r1", "r.x1.r1"), or a parameter an N line gives ("n1.l1", "x1.n1.l1");
// null when there is none.
template <class Netlist>  // netlist or const netlist
auto target(Netlist& n, const std::string& name) -> decltype(&n.elements.front().value) {
  for (auto& e : n.elements)
    if (e.name == name && std::string("RCLKEGFH").find(e.kind) != std::string::npos && !e.behaviour) return &e.value;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return nullptr;
  for (auto& e : n.elements)
    if (e.kind == 'N' && e.name == name.substr(0, dot))
      for (auto& [parameter, value] : e.parameters)
        if (lower_case(parameter) == name.substr(dot + 1)) return &value;
  return nullptr;
}
}  // namespace

std::optional<double> tolerance_target_value(const netlist& n, const std::string& name) {
  if (const auto p = n.parameters.find(name); p != n.parameters.end()) return p->second;
  if (const auto* value = target(n, name)) return *value;
  return std::nullopt;
}

void set_tolerance_target(netlist& n, const std::string& name, double value) {
  if (auto* v = target(n, name)) *v = value;
}

namespace reader {

namespace {

// The request with its nodes named as the flat circuit names them, read at `at`.
output_request in_scope(const context& c, output_request out, const token& at) {
  out.where = c.at(at);
  if (out.kind == output_request::quantity::v)
    for (auto& node : out.operands) node = c.scope.node(node == "gnd" ? "0" : node);
  return out;
}

}  // namespace

output_request read_output(const context& c, std::size_t& j) {
  const token& at = c.s.tokens[j];
  output_name_reading r = read_output_name(c.s.tokens, j);
  if (!r.error.empty()) c.fail(c.s.tokens[r.at_fault], r.error);
  return in_scope(c, std::move(r.request), at);
}

namespace {

void read_outputs(const context& c, netlist& n) {
  const tokens& t = c.s.tokens;
  std::size_t j = 1;
  // .noise writes its spectra whatever .print noise names.
  if (j < t.size() && is_word(t[j]) && lower(t[j].text) == "noise") return;
  if (j < t.size() && is_word(t[j]) && std::set<std::string>{"tran", "ac", "dc", "op"}.contains(lower(t[j].text)))
    ++j;
  while (j < t.size()) {
    if (is_word(t[j]) && lower(t[j].text) == "all" && (j + 1 == t.size() || t[j + 1].kind != token::type::open)) {
      ++j;  // every node voltage and source current: what no request at all gives
      continue;
    }
    output_request out = read_output(c, j);
    const bool repeat = std::any_of(n.outputs.begin(), n.outputs.end(),
                                    [&](const output_request& o) { return o.column == out.column; });
    if (!repeat) n.outputs.push_back(std::move(out));
  }
}

// ---- .meas, .step, .tol -------------------------------------------------

// The statement's tokens from `from` on as text for the analysis parsers:
// names and numbers as written, {expressions} as their values.
std::string card_text(const context& c, std::size_t from) {
  const tokens& t = c.s.tokens;
  std::string text;
  for (std::size_t k = from; k < t.size(); ++k) {
    if (k > from && is_value(t[k]) && (is_value(t[k - 1]) || t[k - 1].kind == token::type::close)) text += ' ';
    switch (t[k].kind) {
      case token::type::expression:
        // A measurement's PARAM= reads earlier measurements: kept as written.
        if (k >= from + 2 && t[k - 1].kind == token::type::equals && lower(t[k - 2].text) == "param")
          text += "'" + t[k].text + "'";
        else
          text += fmt::format("{}", c.number(t[k]));
        break;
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
  const token& card = c.s.tokens.front();
  output_name_reading r = output_named(signal);
  if (r.more) c.fail(card, "'" + signal + "' is not one signal");
  if (!r.error.empty()) c.fail(card, "'" + signal + "' is not a signal: expected " + output_name_forms);
  const bool ac = kind == capfront::analysis::analysis_kind::ac;
  if (ac && r.request.ac_form == 0)
    c.fail(card, "an AC measurement reads a real value: write vm(x), vp(x), vdb(x), vr(x) or vi(x), "
                 "not " + signal);
  if (!ac && r.request.ac_form != 0) c.fail(card, signal + " is an AC output; this measurement is not .meas ac");
  return in_scope(c, std::move(r.request), card);
}

void read_meas(const context& c, netlist& n) {
  const std::string text = card_text(c, 1);
  auto parsed = capfront::analysis::parse_measurement(text, spice_number);
  if (!parsed) c.fail(c.s.tokens.front(), parsed.error);
  measurement_card card{text, c.at(c.s.tokens.front()), *parsed.value, {}};
  const auto& spec = card.spec;
  for (const auto& earlier : n.measurements)
    if (lower(earlier.spec.name) == lower(spec.name))
      c.fail(c.s.tokens.front(), "measurement '" + spec.name + "' is already defined at " + earlier.where.text());
  // A noise measurement reads the spectra .noise writes, no circuit signal.
  const std::vector<std::string> noise_columns{"onoise_spectrum", "inoise_spectrum"};
  for (const auto& signal : capfront::analysis::signals_read(spec)) {
    if (spec.analysis != capfront::analysis::analysis_kind::noise)
      card.signals.push_back(measured_signal(c, signal, spec.analysis));
    else if (!signal.starts_with("onoise(") &&
             std::find(noise_columns.begin(), noise_columns.end(), signal) == noise_columns.end())
      c.fail(c.s.tokens.front(),
             "a noise measurement reads onoise_spectrum, inoise_spectrum or onoise(SOURCE), not " + signal);
  }
  n.measurements.push_back(std::move(card));
}

void read_step(const context& c, netlist& n) {
  auto parsed = capfront::analysis::parse_step(card_text(c, 1), spice_number);
  if (!parsed) c.fail(c.s.tokens.front(), parsed.error.substr(parsed.error.starts_with(".step: ") ? 7 : 0));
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
  auto parsed = capfront::analysis::parse_tolerance(card_text(c, 2), spice_number);
  if (!parsed) c.fail(t[2], parsed.error);
  const std::string name = lower(t[1].text);
  for (const auto& earlier : n.tolerances)
    if (earlier.name == name) c.fail(t[1], "'" + name + "' has a tolerance already");
  n.tolerances.push_back({name, *parsed.value, c.at(t[1])});
}

}  // namespace

// After the whole netlist: a stepped name is a .param; a toleranced one a
// .param, a valued element or a parameter its component line gives.
void check_targets(const netlist& n) {
  for (const auto& m : n.measurements) {
    const auto kind = m.spec.analysis;
    const bool present = std::any_of(n.analyses.begin(), n.analyses.end(), [&](const analysis& a) {
      using k = capfront::analysis::analysis_kind;
      return (kind == k::tran && a.tran) || (kind == k::ac && a.ac) || (kind == k::dc && a.dc) || (kind == k::op && a.op) ||
             (kind == k::noise && a.noise);
    });
    if (!present) throw netlist_error(m.where, "measurement '" + m.spec.name + "' needs an analysis of its kind in the netlist");
  }
  std::vector<capfront::analysis::measurement_spec> earlier;
  for (const auto& m : n.measurements) {
    if (const auto name = capfront::analysis::unknown_name(m.spec, earlier, n.parameters))
      throw netlist_error(m.where, "measurement '" + m.spec.name + "': PARAM reads '" + *name +
                                       "', which is no earlier measurement and no .param");
    earlier.push_back(m.spec);
  }
  for (const auto& s : n.steps)
    if (s.values.name != "temp" && !n.parameters.contains(s.values.name))
      throw netlist_error(s.where, ".step: '" + s.values.name + "' is no .param of the netlist");
  for (const auto& tol : n.tolerances)
    if (!tolerance_target_value(n, tol.name))
      throw netlist_error(tol.where, ".tol: '" + tol.name +
                                         "' is no .param, no R, C, L, K, E or G element, and no parameter an N line "
                                         "gives (write n1.l1)");
}


void add_measurement_cards(std::map<std::string, card>& cards) {
  cards[".print"] = {read_outputs, false};
  cards[".save"] = {read_outputs, false};
  cards[".plot"] = {read_outputs, false};  // read as .print: the pictures are --plot's
  cards[".meas"] = {read_meas, false};
  cards[".measure"] = {read_meas, false};
  cards[".step"] = {read_step, false};
  cards[".tol"] = {read_tol, false};
}

}  // namespace reader
}  // namespace capfront::circuit
