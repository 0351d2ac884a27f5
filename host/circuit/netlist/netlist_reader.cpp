// The statements of a netlist into its data: the card tables of each family
// (elements, sources, analyses, options, subcircuits, measurements), the
// helpers they share, and the order of the reading.
#include "netlist.h"
#include "memory_budget.h"
#include "quoted.h"
#include "reader_context.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace capfront::circuit {

std::string source_location::text() const {
  return line > 0 ? file.string() + ":" + std::to_string(line) : file.string();
}

std::string source_location::prefix() const {
  const std::string place = text();
  return place.empty() ? place : place + ": ";
}

// The place is put into the message and kept in `where` as well, so a handler need not parse the
// text to find it.
netlist_error::netlist_error(const source_location& where_, const std::string& what)
    : std::runtime_error(where_.prefix() + what), where(where_) {}

namespace reader {

bool is_word(const token& t) { return t.kind == token::type::word; }
bool is_value(const token& t) { return t.kind == token::type::word || t.kind == token::type::expression; }
std::string shown(const token& t) { return escaped_prefix(t.kind == token::type::expression ? "{" + t.text + "}" : t.text); }
std::string quoted(const token& t) {
  std::string text = "'";
  text += shown(t);
  text += '\'';
  return text;
}
// An expression counts as a number without being evaluated, so it may still fail later in
// context::number.
bool is_number(const token& t) {
  return t.kind == token::type::expression || (is_word(t) && parse_spice_number(t.text));
}
std::string located(const source_location& where) { return where.text(); }

// Ground and global names are the same in each instance and come before ports, so a global hides a
// port of that name. A port becomes the node it is joined to outside. Anything else is private to
// the instance: a in x1 becomes x1.a.
std::string instance_scope::node(const std::string& local) const {
  if (local == "0" || (globals && globals->contains(local))) return local;
  if (const auto port = ports.find(local); port != ports.end()) return port->second;
  return path.empty() ? local : path + "." + local;
}

// The element letter is put in front of the path, so that the full name still starts with it: r3
// in x1.x2 becomes r.x1.x2.r3. An N element gets the path alone, as in x1.x2.n3.
std::string instance_scope::element(const std::string& local) const {
  if (path.empty()) return local;
  if (local[0] == 'n') return path + "." + local;
  return std::string(1, local[0]) + "." + path + "." + local;
}

analysis context::analysis_here() const {
  analysis a;
  a.where = at(s.tokens.front());
  return a;
}

// Always throws; callers such as number rely on that and have no return after it.
void context::fail(const token& t, const std::string& what) const {
  throw netlist_error(at(t), escaped_prefix(subject, 24) + ": " + what);
}

// Only a braced or quoted token is evaluated. A bare word must be a number literal, so a parameter
// name without braces ends as a bad number. An expression's error is thrown again with the token's
// place.
double context::number(const token& t) const {
  if (t.kind == token::type::expression) {
    try {
      return params.evaluate(t.text);
    } catch (const expression_error& e) {
      fail(t, e.what());
    }
  }
  if (t.kind == token::type::word)
    if (const auto value = parse_spice_number(t.text)) return *value;
  fail(t, "bad number '" + shown(t) + "'");
}

// gnd becomes 0 before the scope sees it, so it means ground inside a subcircuit too and gets no
// instance path.
std::string context::node(const token& t) const {
  if (!is_word(t)) fail(t, quoted(t) + " is not a node name");
  const std::string name = lower(t.text);
  return scope.node(name == "gnd" ? "0" : name);
}

void context::expect_fields(std::size_t given, std::size_t count, const std::string& form) const {
  if (given == count) return;
  // Points at the first surplus token or, when fields are missing, at the last one given: with 4
  // expected, 6 given blames tokens[4] and 3 given blames tokens[2].
  const token& at_fault = given > count ? s.tokens[count] : s.tokens[given > 0 ? given - 1 : 0];
  fail(at_fault, "wrong number of fields: expected '" + form + "' (" + std::to_string(count) + " fields), found " +
                     std::to_string(given));
}

// Rebuilds one expression from the tokens in [from, to). A lone braced token is returned as
// written. Otherwise braces turn into parentheses, which keeps their inside together: 2 * {a+b}
// becomes 2 * (a+b).
std::string context::expression_text(std::size_t from, std::size_t to) const {
  if (to == from + 1 && s.tokens[from].kind == token::type::expression) return s.tokens[from].text;
  std::string text;
  for (std::size_t k = from; k < to; ++k) {
    const token& t = s.tokens[k];
    // The tokenizer dropped the blanks, so one is put back wherever two values would otherwise run
    // together into one word.
    if (k > from && is_value(t) && (is_value(s.tokens[k - 1]) || s.tokens[k - 1].kind == token::type::close)) text += ' ';
    switch (t.kind) {
      case token::type::expression: text += "(" + t.text + ")"; break;
      case token::type::open: text += '('; break;
      case token::type::close: text += ')'; break;
      case token::type::equals: text += '='; break;
      case token::type::comma: text += ','; break;
      case token::type::word: text += t.text; break;
    }
  }
  return text;
}

expression context::signals_expression(const token& where, const std::string& text) const {
  try {
    // The two callbacks turn local names into full ones: in instance x1, node a gives v(x1.a) and
    // element r1 gives i(r.x1.r1).
    return params.parse(
        text, [this](const std::string& n) { return "v(" + scope.node(n == "gnd" ? "0" : n) + ")"; },
        [this](const std::string& e) { return "i(" + scope.element(e) + ")"; });
  } catch (const expression_error& e) {
    fail(where, e.what());
  }
}

// Finds the first token followed by '=', so the result counts the head and the plain fields before
// any name=value. For r1 a b 1k tc=2 it is 4, the index of tc; without a pair it is the number of
// tokens.
std::size_t positional_count(const tokens& t) {
  for (std::size_t j = 1; j + 1 < t.size(); ++j)
    if (t[j + 1].kind == token::type::equals) return j;
  return t.size();
}

// From `from` on, the tokens must be whole triples of name, '=' and value, with no commas between
// them; nothing left gives an empty list. The pairs point into the statement's tokens and must not
// outlive them.
std::vector<assignment> assignments(const context& c, std::size_t from) {
  const tokens& t = c.s.tokens;
  std::vector<assignment> pairs;
  for (std::size_t j = from; j < t.size(); j += 3) {
    if (!is_word(t[j]) || j + 2 >= t.size() || t[j + 1].kind != token::type::equals || !is_value(t[j + 2]))
      c.fail(t[j], "expected name=value, found '" + shown(t[j]) + "'");
    pairs.push_back({&t[j], &t[j + 2]});
  }
  return pairs;
}

// `count` may not exceed the number of tokens, as positional_count ensures.
void check_positional(const context& c, std::size_t count) {
  for (std::size_t j = 0; j < count; ++j)
    if (!is_value(c.s.tokens[j])) c.fail(c.s.tokens[j], "unexpected '" + c.s.tokens[j].text + "'");
}

namespace {

// Built at the first call and shared by all later ones.
const std::map<char, element_reader>& element_table() {
  static const auto table = [] {
    std::map<char, element_reader> cards;
    add_element_cards(cards);
    add_source_cards(cards);
    add_device_cards(cards);
    return cards;
  }();
  return table;
}

const std::map<std::string, card>& dot_table() {
  static const auto table = [] {
    std::map<std::string, card> cards;
    add_analysis_cards(cards);
    add_option_cards(cards);
    add_measurement_cards(cards);
    add_model_cards(cards);
    // Read before everything else in their scope, or by the subcircuit reader.
    const auto earlier = [](const context&, netlist&) {};
    // These cards do nothing, but they must be in the table: read_statement meets the same lines
    // again and would call them unknown dot commands.
    for (const char* name : {".param", ".func", ".global"}) cards[name] = {earlier, true};
    return cards;
  }();
  return table;
}

std::string letters_known() {
  std::string text;
  // N and X are left out because the message that uses this list names them itself.
  for (const auto& [letter, reader] : element_table())
    if (letter != 'n' && letter != 'x') text += std::string(text.empty() ? "" : " ") + char(std::toupper(letter));
  return text;
}

// Reads one line by its first word: a dot command through dot_table, an X through expand_instance,
// anything else through element_table. Only the last path adds an element here.
void read_statement(const statement& s, const parameter_scope& params, const instance_scope& scope,
                    reader_state& state) {
  const token& head = s.tokens.front();
  const std::string word = lower(head.text);
  const context c{s, word, params, scope, state};
  if (!is_word(head)) throw netlist_error(c.at(head), "a line cannot start with '" + shown(head) + "'");
  if (word[0] == '.') {
    const auto& cards = dot_table();
    const auto found = cards.find(word);
    if (found == cards.end()) throw netlist_error(c.at(head), "unknown dot command '" + escaped_prefix(word) + "'");
    if (scope.definition && !found->second.in_subcircuits)
      throw netlist_error(c.at(head), quoted_prefix(word) + " cannot stand inside a .subckt (" + scope.definition->name +
                                          " at " + located(scope.definition->where) + ")");
    found->second.read(c, state.n);
    return;
  }
  if (word[0] == 'x') return expand_instance(c);
  const auto reader = element_table().find(word[0]);
  if (reader == element_table().end())
    throw netlist_error(c.at(head), "unknown element letter '" + std::string(1, head.text[0]) + "' in '" + shown(head) +
                                        "' (elements: " + letters_known() + ", N for a component, X for a subcircuit)");
  // The card reader gets no say over kind, name and place: they are set here, in one way for all
  // letters.
  element e = reader->second(c);
  e.kind = static_cast<char>(std::toupper(word[0]));
  e.name = scope.element(word);
  e.where = c.at(head);
  auto& elements = state.n.elements;
  elements.push_back(std::move(e));
  // `names` holds indices into the element list, so the element must be in the list before its
  // index goes in. On a duplicate, `earlier` leads to the first element of that name, whose place
  // the message shows.
  const auto [earlier, fresh] = state.names.insert(elements.size() - 1);
  if (!fresh)
    throw netlist_error(elements.back().where,
                        "'" + elements.back().name + "' is already defined at " + located(elements[*earlier].where));
}

}  // namespace

void read_body(const statement_list& statements, parameter_scope& params, const instance_scope& scope,
               reader_state& state) {
  // Parameters and functions first: an element may use one defined below it.
  for (const statement* each : statements) {
    const statement& s = *each;
    const std::string word = is_word(s.tokens.front()) ? lower(s.tokens.front().text) : "";
    const context c{s, word, params, scope, state};
    if (word == ".func") define_function(c, params);
    if (word == ".param") declare_params(c, params);
  }
  // A second pass, so that all functions of this scope are defined before the first body is read.
  for (const statement* s : statements)
    if (is_word(s->tokens.front()) && lower(s->tokens.front().text) == ".func")
      read_function_body({*s, ".func", params, scope, state}, params);
  for (const statement* s : statements) read_statement(*s, params, scope, state);
}

namespace {

// The order of steps carries the meaning: subcircuits are taken out, globals collected, parameters
// and functions settled, and only then are the remaining lines read. `text` must outlive the
// call's work, since the statement lists hold pointers into it.
netlist interpret(const netlist_statements& text, std::shared_ptr<const netlist_text> kept,
                  const std::filesystem::path& file, const parameter_values& replaced, std::uint64_t memory_budget) {
  netlist n;
  n.title = text.title;
  n.file = file;
  n.source = std::move(kept);
  n.notes = text.notes;
  n.included = text.included;
  reader_state state{n};
  statement_list all;
  all.reserve(text.statements.size());
  for (const auto& s : text.statements) all.push_back(&s);
  const auto top = take_subcircuits(all, state);
  // Weighed before any element is read, so that too large an expansion is refused early. A budget
  // of 0 means the default.
  weigh_expansion(top, state, memory_budget ? memory_budget : output::default_memory_budget());
  // About one element a statement: reserved, the list neither doubles while
  // it is read nor keeps the slack of the last doubling through the run.
  n.elements.reserve(top.size());
  // Globals come before any line that names a node, because instance_scope::node looks them up.
  for (const statement* s : top)
    if (is_word(s->tokens.front()) && lower(s->tokens.front().text) == ".global")
      for (std::size_t j = 1; j < s->tokens.size(); ++j) state.globals.insert(lower(s->tokens[j].text));
  parameter_scope params;
  const instance_scope scope{"", {}, &state.globals, nullptr};
  const auto each = [&](const char* command, const auto& read) {
    for (const statement* s : top)
      if (is_word(s->tokens.front()) && lower(s->tokens.front().text) == command) read(*s);
  };
  each(".param", [&](const statement& s) { declare_params({s, ".param", params, scope, state}, params); });
  // Replacements go in after the .param lines are declared and before the loop below asks for any
  // value.
  for (const auto& [name, value] : replaced) params.set(name, value);
  each(".func", [&](const statement& s) { define_function({s, ".func", params, scope, state}, params); });
  each(".func", [&](const statement& s) { read_function_body({s, ".func", params, scope, state}, params); });
  // Each .param evaluated at its own line, so that a fault is shown there.
  each(".param", [&](const statement& s) {
    // Each token before an '=' is a parameter's name: in .param a=1 b=a*2 these are tokens 1 and
    // 4.
    for (std::size_t j = 1; j + 1 < s.tokens.size(); ++j)
      if (s.tokens[j + 1].kind == token::type::equals) try {
          params.value(lower(s.tokens[j].text));
        } catch (const expression_error& e) {
          throw netlist_error({s.file, s.tokens[j].line}, ".param: " + std::string(e.what()));
        }
  });
  for (const statement* s : top) read_statement(*s, params, scope, state);
  n.parameters = params.own_values();
  // These two steps need the complete netlist, so they follow the last statement.
  fill_source_defaults(state);
  check_targets(n);
  return n;
}

}  // namespace
}  // namespace reader

std::string builtin_element_letters() {
  std::string letters;
  for (const auto& [letter, read] : reader::element_table())
    if (letter != 'n') letters += static_cast<char>(std::toupper(letter));
  return letters;
}

netlist parse_netlist(const std::string& text, const std::filesystem::path& file, const parameter_values& replaced,
                      std::uint64_t memory_budget) {
  auto statements = read_statements(text, file);
  // Moved out first, as interpret uses the statements, title, notes and included paths but not the
  // texts in `statements`.
  auto kept = std::make_shared<const netlist_text>(std::move(statements.text));
  return reader::interpret(statements, std::move(kept), file, replaced, memory_budget);
}

netlist read_netlist(const std::filesystem::path& file, const parameter_values& replaced, std::uint64_t memory_budget) {
  // The location has no line, since no other file asked for this one.
  return parse_netlist(read_netlist_file(file, {file}), file, replaced, memory_budget);
}

// Swapping with an empty vector gives the memory back, whereas clear() would keep the capacity.
void release_elements(netlist& n) { std::vector<element>().swap(n.elements); }

// Builds a new netlist and leaves `parsed` as it was. Values that name a .param take part in a
// full second reading, since other lines may depend on them; the rest are set on the finished
// netlist.
netlist netlist_at(const netlist& parsed, const parameter_values& values) {
  if (!parsed.source) throw std::logic_error("netlist_at: the netlist keeps no text");
  parameter_values replaced, targets;
  for (const auto& [name, value] : values) (parsed.parameters.contains(name) ? replaced : targets)[name] = value;
  // The new netlist shares the kept text with `parsed`, so repeated calls do not copy it.
  netlist n = reader::interpret(read_statements(*parsed.source, parsed.file), parsed.source, parsed.file, replaced, 0);
  for (const auto& [name, value] : targets) {
    if (name == "temp") {  // .step temp, or a .temp of several values
      // Written as a negated >= so that a NaN, for which each comparison is false, is refused too.
      if (!(value >= -kelvin_at_zero_celsius))
        throw std::invalid_argument("temp = " + std::to_string(value) + " is below absolute zero");
      n.temp_card = value;
      continue;
    }
    if (!tolerance_target_value(n, name))
      throw std::invalid_argument("'" + name + "' is no .param, element value or component parameter of the netlist");
    set_tolerance_target(n, name, value);
  }
  return n;
}

}  // namespace capfront::circuit
