/*
 * Turns tokens into an output request, or into a message with the index of the token it concerns.
 * read_output_name takes one name out of a longer list and moves the caller's index past it, but
 * only on success. output_named splits a text into tokens, calls it once and compares the index
 * with the token count to see whether anything follows the name.
 */
#include "output_names.h"

#include "reader_context.h"

#include <map>
#include <utility>

namespace capfront::circuit {

namespace {

output_name_reading fault(std::size_t at, std::string what) { return {{}, std::move(what), at}; }

using reader::is_word;
using reader::quoted;

}  // namespace

// t[j] must exist, since it is read before any size is checked.
output_name_reading read_output_name(const std::vector<token>& t, std::size_t& j) {
  const std::string form = std::string("expected ") + output_name_forms;
  const token& at = t[j];
  if (!is_word(at)) return fault(j, "unexpected " + quoted(at) + ": " + form);
  const std::string word = lower_case(at.text);
  output_request out;
  if (j + 1 < t.size() && t[j + 1].kind == token::type::open) {
    static const std::map<std::string, char> forms = {{"v", 0},   {"vm", 'm'}, {"vp", 'p'}, {"vr", 'r'},
                                                      {"vi", 'i'}, {"vdb", 'd'}, {"i", 0}};
    const auto kind = forms.find(word);
    if (kind == forms.end()) return fault(j, "'" + at.text + "(' is not an output: " + form);
    out.kind = word == "i" ? output_request::quantity::i : output_request::quantity::v;
    out.ac_form = kind->second;
    const bool voltage = out.kind == output_request::quantity::v;
    std::size_t k = j + 2;
    for (; k < t.size() && t[k].kind != token::type::close; ++k) {
      if (t[k].kind == token::type::comma) continue;
      if (!is_word(t[k])) return fault(k, quoted(t[k]) + (voltage ? " is not a node name" : " is not a name"));
      out.operands.push_back(lower_case(t[k].text));
    }
    // The loop ran off the end without a ')', so the last token takes the blame.
    if (k == t.size()) return fault(t.size() - 1, "'" + at.text + "(' has no ')'");
    const std::size_t most = voltage ? 2 : 1;
    if (out.operands.empty() || out.operands.size() > most)
      return fault(j, word + "() takes " + (most == 2 ? "one or two nodes" : "one element name"));
    // The column is rebuilt from lower-cased tokens: V(A,B) becomes "v(a,b)".
    out.column = word + "(";
    for (std::size_t m = j + 2; m < k; ++m) out.column += t[m].kind == token::type::comma ? "," : lower_case(t[m].text);
    out.column += ")";
    j = k + 1;
    return {std::move(out)};
  }
  // Nname.var, or X1.Nname.var for an instance inside a subcircuit.
  const auto dot = word.rfind('.');
  const bool instance = word[0] == 'n' || (word[0] == 'x' && word.find(".n") != std::string::npos);
  if (!instance || dot == std::string::npos || dot + 1 == word.size())
    return fault(j, "'" + at.text + "' is not an output: " + form);
  out.kind = output_request::quantity::element_variable;
  // Split at the last dot, so that x1.n1.i11 gives the instance "x1.n1" and the variable "i11".
  out.operands = {word.substr(0, dot), word.substr(dot + 1)};
  out.column = word;
  ++j;
  return {std::move(out)};
}

output_name_reading output_named(const std::string& text) {
  std::vector<token> t;
  try {
    t = line_tokens(text, {});
  } catch (const netlist_error& e) {
    return fault(0, e.what());
  }
  if (t.empty()) return fault(0, "no output name");
  std::size_t j = 0;
  output_name_reading r = read_output_name(t, j);
  // After a failure j has not moved, so leftover tokens mean something only when the name was
  // read. The request already read is dropped here.
  if (r.error.empty() && j != t.size()) {
    r = fault(j, "more than one output name");
    r.more = true;
  }
  return r;
}

}  // namespace capfront::circuit
