// The lines of a netlist as statements: comments stripped, '+' continuations
// joined, .include files and .lib sections read in place, everything after
// .end dropped. Each token keeps the physical line it was written on.
#pragma once

#include "file_name.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace capfront::circuit {

struct token {
  // word: a name, number or node as written (a quoted "word" without its
  // quotes); expression: the inside of {...} or '...'.
  enum class type { word, expression, open, close, equals, comma } kind = type::word;
  std::string text;
  int line = 0;
};

struct statement {
  file_name file;
  std::vector<token> tokens;  // never empty
};

// The text of every file a netlist read, the top file first, then each
// include in the order it was read: kept in place of the statements (which
// take some ten times the room), so that a study reads them again from
// here, nothing from the disk.
struct netlist_text {
  std::vector<std::string> files;
};

struct netlist_statements {
  std::string title;
  std::vector<statement> statements;
  std::vector<std::filesystem::path> included;  // every file .include read, in order
  std::vector<std::string> notes;  // what was passed over: .control blocks
  netlist_text text;               // what was read
};

// What one netlist may read: each file at most 16 MiB, and at most 64 MiB
// in 1000 files in all (a file included twice counts twice), so that an
// include that never ends or includes multiplying cannot run away.
inline constexpr std::size_t max_netlist_file_bytes = std::size_t{16} << 20;
inline constexpr std::size_t max_netlist_bytes = std::size_t{64} << 20;
inline constexpr std::size_t max_netlist_files = 1000;

// `file` names the text in messages and anchors its includes. Throws
// netlist_error.
netlist_statements read_statements(const std::string& text, const std::filesystem::path& file);
// The same again from the text an earlier reading of `file` kept.
netlist_statements read_statements(const netlist_text& kept, const std::filesystem::path& file);

// The tokens of one line of text, as a statement's (no comment, no
// continuation); throws netlist_error, at `where`, on an unclosed quote or
// brace.
std::vector<token> line_tokens(const std::string& line, const struct source_location& where);

// Netlist names are read without regard to case.
std::string lower_case(std::string text);

// The file's text; throws netlist_error when it cannot be read.
std::string read_netlist_file(const std::filesystem::path& file, const struct source_location& included_from);

}  // namespace capfront::circuit
