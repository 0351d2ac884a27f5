// Subcircuits: .subckt NAME ports [params: k=v ...] ... .ends definitions,
// X instances expanded in place with their own parameter scope and
// hierarchical names, and the .param and .func cards of every scope.
#include "reader_context.h"

#include <algorithm>

namespace capfront::circuit::reader {

namespace {

// Needs a statement with at least one token. One that starts with something other than a word
// gives the empty string, which equals no card name, so the callers need no separate test.
std::string command(const statement& s) { return is_word(s.tokens.front()) ? lower(s.tokens.front().text) : ""; }

bool is_params_keyword(const token& t) { return is_word(t) && lower(t.text) == "params:"; }

// Reads the line in two passes over one index: ports up to "params:" or the first name followed by
// '=', then the name=value defaults. ".subckt amp in out gain=10" gives ports in and out and the
// parameter gain with the text 10.
subcircuit_definition header(const statement& s) {
  const tokens& t = s.tokens;
  const source_location where{s.file, t.front().line};
  subcircuit_definition d;
  d.where = where;
  if (t.size() < 2 || !is_word(t[1])) throw netlist_error(where, ".subckt: expected '.subckt NAME node ... [params: name=value ...]'");
  d.name = lower(t[1].text);
  std::size_t j = 2;
  for (; j < t.size() && !is_params_keyword(t[j]) && !(j + 1 < t.size() && t[j + 1].kind == token::type::equals); ++j) {
    if (!is_word(t[j])) throw netlist_error({s.file, t[j].line}, ".subckt " + d.name + ": '" + shown(t[j]) + "' is not a node name");
    const std::string port = lower(t[j].text);
    // Ground is one node common to the whole circuit, so binding it to some other outer node would
    // contradict its meaning inside the body.
    if (port == "0" || port == "gnd") throw netlist_error({s.file, t[j].line}, ".subckt " + d.name + ": ground cannot be a port");
    if (std::find(d.ports.begin(), d.ports.end(), port) != d.ports.end())
      throw netlist_error({s.file, t[j].line}, ".subckt " + d.name + ": port '" + port + "' is named twice");
    d.ports.push_back(port);
  }
  if (j < t.size() && is_params_keyword(t[j])) ++j;
  for (; j < t.size(); j += 3) {
    if (!is_word(t[j]) || j + 2 >= t.size() || t[j + 1].kind != token::type::equals || !is_value(t[j + 2]))
      throw netlist_error({s.file, t[j].line}, ".subckt " + d.name + ": expected name=value, found '" + shown(t[j]) + "'");
    // The default stays text here, because its value may depend on the scope of the instance that
    // uses it. An expression's text is put in parentheses so that it remains one unit.
    const std::string text = t[j + 2].kind == token::type::expression ? "(" + t[j + 2].text + ")" : t[j + 2].text;
    d.parameters.emplace_back(lower(t[j].text), text);
  }
  return d;
}

}  // namespace

// Splits the statements in two: definitions go into state.subcircuits, everything else is returned
// in its original order. Only pointers are moved, so the statements must outlive both the returned
// list and the stored bodies.
statement_list take_subcircuits(const statement_list& statements, reader_state& state) {
  statement_list rest;
  for (std::size_t k = 0; k < statements.size(); ++k) {
    const statement& s = *statements[k];
    const std::string word = command(s);
    const source_location where{s.file, s.tokens.front().line};
    if (word == ".ends") throw netlist_error(where, ".ends with no .subckt before it");
    if (word != ".subckt") {
      rest.push_back(&s);
      continue;
    }
    subcircuit_definition d = header(s);
    // Counts nesting so that an inner .ends does not close the outer definition. For .subckt a,
    // .subckt b, .ends, .ends the depth goes 1, 2, 1, 0. The inner pair stays in the body for the
    // recursive call to take out; the closing .ends is dropped.
    int depth = 1;
    statement_list body;
    // Advances the outer loop's k as well, so the scan resumes after the matching .ends.
    for (++k; k < statements.size(); ++k) {
      const std::string inner = command(*statements[k]);
      depth += inner == ".subckt" ? 1 : inner == ".ends" ? -1 : 0;
      if (depth == 0) break;
      body.push_back(statements[k]);
    }
    if (depth != 0) throw netlist_error(where, ".subckt " + d.name + " has no .ends");
    // A definition inside another is known by its name everywhere.
    d.body = take_subcircuits(body, state);
    // emplace leaves an existing entry untouched, so on a duplicate "earlier" still points at the
    // first definition and the message can say where it is. Inner definitions are registered
    // before the one around them.
    const auto [earlier, fresh] = state.subcircuits.emplace(d.name, d);
    if (!fresh) throw netlist_error(where, "subcircuit '" + d.name + "' is already defined at " + located(earlier->second.where));
  }
  return rest;
}

// .param name=value ...: a value runs to the next name=, so that it may be
// an expression with blanks in it, braced or not.
void declare_params(const context& c, parameter_scope& params) {
  const tokens& t = c.s.tokens;
  if (t.size() < 4 || t[2].kind != token::type::equals) c.fail(t[t.size() > 1 ? 1 : 0], "expected name=value");
  for (std::size_t j = 1; j < t.size();) {
    const token& name_token = t[j];
    if (!is_word(name_token) || j + 2 >= t.size() || t[j + 1].kind != token::type::equals)
      c.fail(name_token, "expected name=value, found '" + shown(name_token) + "'");
    // The value ends at the token whose successor is '=', because that token is the next name. In
    // ".param a=1 + 2 b=3", with blanks separating tokens, the name a is token 1 and the scan runs
    // from 3 to 6, where b stands: the value is tokens 3 to 5 and the loop resumes at 6.
    std::size_t end = j + 2;
    while (end < t.size() && !(end + 1 < t.size() && t[end + 1].kind == token::type::equals)) ++end;
    // Turns an expression error into a failure at the parameter's name, so the message carries a
    // place in the netlist.
    try {
      params.declare(lower(name_token.text), c.expression_text(j + 2, end));
    } catch (const expression_error& e) {
      c.fail(name_token, e.what());
    }
    j = end;
  }
}

// .func NAME(arg, ...) [=] {body}
void define_function(const context& c, parameter_scope& params) {
  const tokens& t = c.s.tokens;
  const std::string form = ".func NAME(arg, ...) {expression}";
  // Five tokens is the shortest form: .func, the name, both parentheses and a body. A function
  // without arguments is therefore accepted.
  if (t.size() < 5 || !is_word(t[1]) || t[2].kind != token::type::open) c.fail(t[t.size() > 1 ? 1 : 0], "expected '" + form + "'");
  std::vector<std::string> arguments;
  std::size_t j = 3;
  for (; j < t.size() && t[j].kind != token::type::close; ++j) {
    // Commas are merely skipped, so arguments may be separated by blanks as well.
    if (t[j].kind == token::type::comma) continue;
    if (!is_word(t[j])) c.fail(t[j], quoted(t[j]) + " cannot name an argument: expected '" + form + "'");
    arguments.push_back(lower(t[j].text));
  }
  // Steps past the ')' and then past an optional '='. If the ')' was never found, j moves beyond
  // the end and the next test reports the missing body.
  if (++j < t.size() && t[j].kind == token::type::equals) ++j;
  if (j >= t.size()) c.fail(t.back(), "no body: expected '" + form + "'");
  try {
    params.define_function(lower(t[1].text), std::move(arguments), c.expression_text(j, t.size()));
  } catch (const expression_error& e) {
    c.fail(t[1], e.what());
  }
}

// Xname node ... SUBCKT [params:] [name=value ...]
void expand_instance(const context& c) {
  const tokens& t = c.s.tokens;
  // In "X1 in out amp params: gain=5" the leading fields are the first five tokens. Dropping the
  // keyword leaves four, so the last one, amp, names the subcircuit and the two between it and X1
  // are nodes.
  std::size_t fields = positional_count(t);
  const bool keyword = fields > 1 && is_params_keyword(t[fields - 1]);
  if (keyword) --fields;
  check_positional(c, fields);
  if (fields < 2) c.fail(t.front(), "no subcircuit named: expected 'Xname node ... SUBCKT [name=value ...]'");
  const token& name_token = t[fields - 1];
  const std::string name = lower(name_token.text);
  const auto found = c.state.subcircuits.find(name);
  if (found == c.state.subcircuits.end()) {
    std::string known;
    for (const auto& [defined, d] : c.state.subcircuits) known += (known.empty() ? "" : ", ") + defined;
    c.fail(name_token, "unknown subcircuit '" + shown(name_token) + "'" +
                           (known.empty() ? " (the netlist defines none)" : " (defined: " + known + ")"));
  }
  const subcircuit_definition& d = found->second;
  const std::string defined_at = d.name + " (defined at " + located(d.where) + ")";
  auto& expanding = c.state.expanding;
  // The stack holds the definitions now being expanded, so finding this one there means endless
  // recursion. If a contains b and b contains a, the message shows "a -> b -> a". Using one
  // definition several times side by side is fine, as each expansion pops its name when done.
  if (std::find(expanding.begin(), expanding.end(), d.name) != expanding.end()) {
    std::string chain;
    for (const auto& e : expanding) chain += e + " -> ";
    c.fail(name_token, "subcircuit " + defined_at + " contains itself: " + chain + d.name);
  }
  const std::size_t given = fields - 2;
  if (given != d.ports.size()) {
    std::string ports;
    for (const auto& p : d.ports) ports += (ports.empty() ? "" : " ") + p;
    c.fail(t.front(), "subcircuit " + defined_at + " has " + std::to_string(d.ports.size()) + " nodes (" + ports +
                          "), given " + std::to_string(given));
  }

  // The defaults are declared first, in a scope whose parent is that of the X line, and the
  // instance's own values then replace them. The order matters: declared afterwards, the defaults
  // would come on top of the values given.
  parameter_scope params(&c.params);
  for (const auto& [parameter, text] : d.parameters) params.declare(parameter, text);
  for (const auto& [pname, value] : assignments(c, fields + (keyword ? 1 : 0))) {
    const std::string parameter = lower(pname->text);
    // Only parameters listed on the .subckt line can be set, so a misspelt name fails instead of
    // leaving the default quietly in force.
    const bool known = std::any_of(d.parameters.begin(), d.parameters.end(), [&](const auto& p) { return p.first == parameter; });
    if (!known) {
      std::string names;
      for (const auto& p : d.parameters) names += (names.empty() ? "" : ", ") + p.first;
      c.fail(*pname, "subcircuit " + defined_at + " has no parameter '" + pname->text + "'" +
                         (names.empty() ? "" : "; its parameters are: " + names));
    }
    params.set(parameter, c.number(*value));  // in the scope of the instance's line
  }
  // An X line at the top level has the path "x1"; an x2 inside it gets "x1.x2". These paths keep
  // the names of separate instances apart.
  instance_scope inner{c.scope.path.empty() ? c.subject : c.scope.path + "." + c.subject, {}, c.scope.globals, &d};
  // Outer nodes are resolved in the caller's scope, so ports bind to flat names at any depth. If
  // x1 binds its port in to node a, a nested x2 given in and mid binds its ports to a and x1.mid.
  for (std::size_t k = 0; k < d.ports.size(); ++k) inner.ports[d.ports[k]] = c.node(t[1 + k]);
  // The name must be on the stack while the body is read, since X lines in the body come back to
  // this function and check it. params and inner are locals passed by reference, valid only until
  // this call returns.
  expanding.push_back(d.name);
  read_body(d.body, params, inner, c.state);
  expanding.pop_back();
}

}  // namespace capfront::circuit::reader
