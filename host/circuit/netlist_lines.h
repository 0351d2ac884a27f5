// The lines of a netlist as statements: comments stripped, '+' continuations
// joined, .include files read in place, everything after .end dropped. Each
// token keeps the physical line it was written on.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace capfront::circuit {

struct token {
  // word: a name, number or node as written (a quoted "word" without its
  // quotes); expression: the inside of {...}.
  enum class type { word, expression, open, close, equals, comma } kind = type::word;
  std::string text;
  int line = 0;
};

struct statement {
  std::filesystem::path file;
  std::vector<token> tokens;  // never empty
};

struct netlist_statements {
  std::string title;
  std::vector<statement> statements;
  std::vector<std::filesystem::path> included;  // every file .include read, in order
};

// `file` names the text in messages and anchors its includes. Throws
// netlist_error.
netlist_statements read_statements(const std::string& text, const std::filesystem::path& file);

// Netlist names are read without regard to case.
std::string lower_case(std::string text);

// The file's text; throws netlist_error when it cannot be read.
std::string read_netlist_file(const std::filesystem::path& file, const struct source_location& included_from);

}  // namespace capfront::circuit
