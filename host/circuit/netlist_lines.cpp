/*
 * Turns netlist text into a flat list of tokenized statements. The reader splits one file into
 * physical lines, checks them for control characters, tokenizes them into statements local to that
 * file, and then hands these over in order, reading an included file recursively at the point
 * where its .include stood. The result and the chain of open files are shared by the whole
 * recursion; the chain must hold the top file before the first read, or a file that includes
 * itself would not be noticed at once.
 */
#include "netlist_lines.h"

#include "netlist.h"
#include "quoted.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace capfront::circuit {
namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// An end-of-line comment starts at ';', at "$ " (a '$' before a blank or the
// end of the line) and at "//".
bool comment_starts(const std::string& line, std::size_t j) {
  if (line[j] == ';') return true;
  if (line[j] == '$') return j + 1 == line.size() || is_space(line[j + 1]);
  return line[j] == '/' && j + 1 < line.size() && line[j + 1] == '/';
}

// Brackets, quotes and comment starts end a word without a blank before them, so "v(out)" gives
// four tokens and "1k;load" gives just "1k".
bool ends_word(const std::string& line, std::size_t j) {
  const char c = line[j];
  return is_space(c) || c == '(' || c == ')' || c == '=' || c == ',' || c == '{' || c == '}' || c == '"' ||
         comment_starts(line, j);
}

// Appends to `out` without clearing it, which is how a '+' line extends the statement before it. A
// comment ends the scan, and may leave `out` as it was.
void tokenize(const std::string& line, std::size_t from, const source_location& where, std::vector<token>& out) {
  std::size_t j = from;
  while (j < line.size()) {
    const char c = line[j];
    if (is_space(c)) {
      ++j;
    } else if (comment_starts(line, j)) {
      return;
    } else if (c == '{') {
      // Braces nest, and only the one that brings the depth back to 0 closes the expression:
      // "{a*{b}}" gives the text "a*{b}". An expression cannot run over onto a continuation line.
      int depth = 0;
      std::size_t k = j;
      for (; k < line.size(); ++k) {
        if (line[k] == '{') ++depth;
        if (line[k] == '}' && --depth == 0) break;
      }
      if (k == line.size()) throw netlist_error(where, "'{' with no '}' to close it on this line");
      out.push_back({token::type::expression, line.substr(j + 1, k - j - 1), where.line});
      j = k + 1;
    } else if (c == '}') {
      throw netlist_error(where, "'}' with no '{' before it");
    } else if (c == '"') {
      const std::size_t close = line.find('"', j + 1);
      if (close == std::string::npos) throw netlist_error(where, "'\"' with no '\"' to close it on this line");
      if (close == j + 1) throw netlist_error(where, "empty quotes");
      out.push_back({token::type::word, line.substr(j + 1, close - j - 1), where.line});
      j = close + 1;
    } else if (c == '(' || c == ')' || c == '=' || c == ',') {
      const auto kind = c == '('   ? token::type::open
                        : c == ')' ? token::type::close
                        : c == '=' ? token::type::equals
                                   : token::type::comma;
      out.push_back({kind, std::string(1, c), where.line});
      ++j;
    } else {
      std::size_t k = j + 1;
      while (k < line.size() && !ends_word(line, k)) ++k;
      out.push_back({token::type::word, line.substr(j, k - j), where.line});
      j = k;
    }
  }
}

std::vector<std::string> physical_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // getline removes only the '\n', so a line ending in "\r\n" would otherwise keep its '\r'.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A netlist is text: a control character other than a blank (a NUL, an
// escape sequence) is refused at its line, before any of it is quoted.
void check_text(const std::string& line, const source_location& where) {
  for (std::size_t k = 0; k < line.size(); ++k)
    if (is_control(line[k]) && !is_space(line[k]))
      throw netlist_error(where, "a control character " + quoted_prefix(line.substr(k, 1)) + " at column " +
                                     std::to_string(k + 1) + ": a netlist is text");
}

// Reads the first token unchecked, so the statement must have one.
bool is_end(const statement& s) {
  return s.tokens.front().kind == token::type::word && lower_case(s.tokens.front().text) == ".end";
}

struct reader {
  netlist_statements result;
  std::vector<std::filesystem::path> open_files;  // the include chain, outermost first

  // Reads `text` of `file`; the top file's first line is its title, and
  // only the top file must close with .end.
  void read(const std::string& text, const std::filesystem::path& file, bool top) {
    const auto lines = physical_lines(text);
    std::vector<statement> statements;
    bool ended = false;
    // The whole file is checked before any line is tokenized, including the title and whatever
    // follows .end.
    for (std::size_t n = 0; n < lines.size(); ++n) check_text(lines[n], {file, static_cast<int>(n + 1)});
    for (std::size_t n = top ? 1 : 0; n < lines.size() && !ended; ++n) {
      const std::string& line = lines[n];
      const source_location where{file, static_cast<int>(n + 1)};
      const auto first = line.find_first_not_of(" \t\f\v");
      // Blank and '*' lines are skipped without closing the statement, so a '+' line after them
      // still continues the earlier one.
      if (first == std::string::npos || line[first] == '*') continue;
      if (line[first] == '+') {
        if (statements.empty()) throw netlist_error(where, "a '+' continuation line with no line before it");
        tokenize(line, first + 1, where, statements.back().tokens);
        continue;
      }
      // .end ends the file only once the line before it is complete.
      if (!statements.empty() && is_end(statements.back())) break;
      statement s{file, {}};
      tokenize(line, first, where, s.tokens);
      // A line holding only an end-of-line comment gives no tokens; dropping it keeps the token
      // list of a stored statement from being empty.
      if (s.tokens.empty()) continue;
      statements.push_back(std::move(s));
    }
    // Reached both when a later line stopped the loop and when .end was the last statement of the
    // text. Tokens added to .end by '+' lines are seen here too and refused.
    if (!statements.empty() && is_end(statements.back())) {
      if (statements.back().tokens.size() > 1)
        throw netlist_error({file, statements.back().tokens[1].line}, ".end takes nothing after it");
      statements.pop_back();
      ended = true;
    }
    if (top && !ended)
      throw netlist_error({file, std::max(1, static_cast<int>(lines.size()))},
                          "missing .end: the netlist must close with a .end line");
    if (top) result.title = lines.empty() ? std::string() : lines[0];
    for (auto& s : statements) {
      const std::string command = s.tokens.front().kind == token::type::word ? lower_case(s.tokens.front().text) : "";
      if (command == ".include" || command == ".inc")
        include(s);
      else
        result.statements.push_back(std::move(s));
    }
  }

  void include(const statement& s) {
    const source_location where{s.file, s.tokens.front().line};
    if (s.tokens.size() != 2 || s.tokens[1].kind != token::type::word)
      throw netlist_error(where, ".include takes one file name");
    // Relative names start from the directory of the including file, not the working directory; an
    // absolute name replaces that directory altogether.
    const std::filesystem::path target = s.file.parent_path() / s.tokens[1].text;
    std::error_code error;  // a name too long for the file system, say
    const auto canonical = std::filesystem::weakly_canonical(target, error);
    if (error) throw netlist_error(where, "cannot read '" + target.string() + "': " + error.message());
    // Canonical paths are compared, so two spellings of one file still count as the same. Messages
    // and the included list keep the path as written.
    if (std::find(open_files.begin(), open_files.end(), canonical) != open_files.end()) {
      std::string chain;
      for (const auto& f : open_files) chain += f.filename().string() + " -> ";
      throw netlist_error(where, "include loop: " + chain + canonical.filename().string());
    }
    const std::string text = read_netlist_file(target, where);
    result.included.push_back(target);
    open_files.push_back(canonical);
    read(text, target, false);
    // Popping leaves only the current chain, so a file may be included twice side by side, just
    // not from within itself.
    open_files.pop_back();
  }
};

}  // namespace

std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string read_netlist_file(const std::filesystem::path& file, const source_location& included_from) {
  std::error_code error;
  // With an error code a missing file does not throw here; it passes the type tests and is
  // reported by the failed open below.
  const auto status = std::filesystem::status(file, error);
  if (std::filesystem::is_directory(status))
    throw netlist_error(included_from, "cannot read '" + file.string() + "': it is a directory");
  // A pipe is read to its end; a device might never end.
  if (std::filesystem::is_character_file(status) || std::filesystem::is_block_file(status) ||
      std::filesystem::is_socket(status))
    throw netlist_error(included_from, "cannot read '" + file.string() + "': it is a device, not a file");
  // Cleared first so that a leftover value from an earlier call is not reported as the reason for
  // this failure.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  const int open_error = errno;
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // The input stream is tested, not `text`: inserting an empty buffer sets the fail bit of `text`,
  // yet an empty file is valid and gives "".
  if (!in || in.bad())
    throw netlist_error(included_from, "cannot read '" + file.string() + "'" +
                                           (open_error ? std::string(": ") + std::strerror(open_error) : ""));
  return text.str();
}

netlist_statements read_statements(const std::string& text, const std::filesystem::path& file) {
  reader r;
  r.open_files.push_back(std::filesystem::weakly_canonical(file));
  r.read(text, file, true);
  return std::move(r.result);
}

}  // namespace capfront::circuit
