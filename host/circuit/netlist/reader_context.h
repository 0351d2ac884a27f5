// What the netlist reader's card families share: the statement being read,
// the scope it is read in (the top level or a subcircuit instance, with its
// parameters and its names), the helpers that read fields, and the tables
// of card handlers each family contributes.
#pragma once

#include "netlist.h"
#include "netlist_lines.h"
#include "param_expressions.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace capfront::circuit::reader {

using tokens = std::vector<token>;
// Statements as the reading goes through them: pointers into the statements
// read from the files, which outlive the reading, so that taking the
// subcircuits out copies no tokens.
using statement_list = std::vector<const statement*>;

std::string lower(std::string text);
bool is_word(const token& t);
bool is_value(const token& t);
std::string shown(const token& t);
std::string quoted(const token& t);  // 'text' as written, {braced} for an expression
bool is_number(const token& t);
std::string located(const source_location& where);  // "FILE:LINE"

// .subckt NAME ports... [params: k=v ...] ... .ends
struct subcircuit_definition {
  std::string name;
  std::vector<std::string> ports;
  std::vector<std::pair<std::string, std::string>> parameters;  // name, default as an expression
  statement_list body;
  source_location where;
};

// Where statements are read: the top level, or one subcircuit instance
// (its path "x1", "x1.x2", its ports bound to the nodes outside).
struct instance_scope {
  std::string path;
  std::map<std::string, std::string> ports;
  const std::set<std::string>* globals = nullptr;
  const subcircuit_definition* definition = nullptr;

  // The node's name in the flat circuit: "x1.mid", or the outer node a port is bound to.
  std::string node(const std::string& local) const;
  // The element's: "r.x1.r1" (ngspice's spelling), and "x1.n1" for a component instance.
  std::string element(const std::string& local) const;
};

// The elements read so far, as indices into the netlist's elements, hashed
// and compared by their flat names: no name is copied for the lookup.
struct element_name_hash {
  const std::vector<element>* elements;
  std::size_t operator()(std::size_t k) const { return std::hash<std::string>{}((*elements)[k].name); }
};
struct element_name_equal {
  const std::vector<element>* elements;
  bool operator()(std::size_t a, std::size_t b) const { return (*elements)[a].name == (*elements)[b].name; }
};
using element_names = std::unordered_set<std::size_t, element_name_hash, element_name_equal>;

// What the whole read shares.
struct reader_state {
  netlist& n;
  std::set<std::string> globals;
  std::map<std::string, subcircuit_definition> subcircuits;
  element_names names{0, element_name_hash{&n.elements}, element_name_equal{&n.elements}};
  std::vector<std::string> expanding;            // the subcircuits being expanded, outermost first
  std::vector<std::size_t> sources_without_dc;   // elements whose DC value is their waveform's at t = 0
};

// One statement as it is read.
struct context {
  const statement& s;
  std::string subject;  // "r1", ".tran"
  const parameter_scope& params;
  const instance_scope& scope;
  reader_state& state;

  source_location at(const token& t) const { return {s.file, t.line}; }
  analysis analysis_here() const;
  [[noreturn]] void fail(const token& t, const std::string& what) const;
  double number(const token& t) const;
  std::string node(const token& t) const;
  // Exactly `count` fields as `form` says.
  void expect_fields(std::size_t given, std::size_t count, const std::string& form) const;
  // The tokens from `from` to `to` as the text of one expression.
  std::string expression_text(std::size_t from, std::size_t to) const;
  // An expression of node voltages, branch currents and time, its names in the flat circuit.
  expression signals_expression(const token& at, const std::string& text) const;
};

// The leading fields of a statement: every token before the first name=value.
std::size_t positional_count(const tokens& t);

struct assignment {
  const token* name;
  const token* value;
};
// name=value pairs from `from` to the end.
std::vector<assignment> assignments(const context& c, std::size_t from);
void check_positional(const context& c, std::size_t count);

// One output: v(n), v(a,b), vm(n) ..., i(name), or nname.var; `j` moves past it.
output_request read_output(const context& c, std::size_t& j);

// The card families' handlers.
using element_reader = element (*)(const context&);
using card_reader = void (*)(const context&, netlist&);
struct card {
  card_reader read;
  bool in_subcircuits;  // may stand inside a .subckt
};

void add_source_cards(std::map<char, element_reader>& cards);
void add_element_cards(std::map<char, element_reader>& cards);
void add_analysis_cards(std::map<std::string, card>& cards);        // read_analyses.cpp
void add_option_cards(std::map<std::string, card>& cards);          // read_options.cpp
void add_measurement_cards(std::map<std::string, card>& cards);     // read_measurements.cpp

// After the whole netlist: the sources' defaults that depend on the .tran.
void fill_source_defaults(reader_state& state);
// After the whole netlist: every .step, .tol and .meas names what it may.
void check_targets(const netlist& n);

// Subcircuits (read_subcircuits.cpp): the definitions taken out of `statements`.
statement_list take_subcircuits(const statement_list& statements, reader_state& state);
// .param and .func of `statements` into `params`, then every other statement.
void read_body(const statement_list& statements, parameter_scope& params, const instance_scope& scope,
               reader_state& state);
// .param name=value ... into `params` (declared, evaluated when used).
void declare_params(const context& c, parameter_scope& params);
void define_function(const context& c, parameter_scope& params);
// An X line: the instance's statements read in its own scope.
void expand_instance(const context& c);

}  // namespace capfront::circuit::reader
