/*
 * Turns netlist text into statements made of tokens and reads included files in place.
 * read_statements passes the text to read_all, which sets up one reader. reader::read joins the
 * lines into statements and then walks them, and reader::include calls read again for a nested
 * file. That recursion shares the result, the chain of open files and the counts that keep reading
 * within limits. The texts of a first reading are kept in order, so that a second one can go
 * through the same includes without opening them.
 */
#include "netlist_lines.h"

#include "netlist.h"
#include "quoted.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace capfront::circuit {
namespace {

// The cast is needed: std::isspace is undefined for a negative char, which a byte above 127 is
// wherever char is signed.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// An end-of-line comment starts at ';', at "$ " (a '$' before a blank or the
// end of the line) and at "//".
bool comment_starts(const std::string& line, std::size_t j) {
  if (line[j] == ';') return true;
  // Thus "10k$ note" is cut after 10k, while the '$' in a$b stays part of the word.
  if (line[j] == '$') return j + 1 == line.size() || is_space(line[j + 1]);
  return line[j] == '/' && j + 1 < line.size() && line[j + 1] == '/';
}

bool ends_word(const std::string& line, std::size_t j) {
  const char c = line[j];
  return is_space(c) || c == '(' || c == ')' || c == '=' || c == ',' || c == '{' || c == '}' || c == '"' ||
         c == '\'' || comment_starts(line, j);
}

// Appends to `out` and never clears it, which is how a '+' line extends the statement before it. A
// blank or comment-only text adds nothing. The text R1 a 0 {2*{x}} ; load gives the words R1, a
// and 0 and the expression 2*{x}.
void tokenize(const std::string& line, std::size_t from, const source_location& where, std::vector<token>& out) {
  std::size_t j = from;
  while (j < line.size()) {
    const char c = line[j];
    if (is_space(c)) {
      ++j;
    } else if (comment_starts(line, j)) {
      return;
    } else if (c == '{') {
      // Braces nest, and the '}' that brings depth back to 0 closes: for {2*{x}} the depth runs 1,
      // 2, 1, 0. Comment marks are not looked for in here, so a ';' between the braces belongs to
      // the expression.
      int depth = 0;
      std::size_t k = j;
      for (; k < line.size(); ++k) {
        if (line[k] == '{') ++depth;
        if (line[k] == '}' && --depth == 0) break;
      }
      if (k == line.size()) throw netlist_error(where, "'{' with no '}' to close it on this line");
      out.push_back({token::type::expression, line.substr(j + 1, k - j - 1), where.line});
      j = k + 1;
    } else if (c == '\'') {  // 'expression', as {expression}
      const std::size_t close = line.find('\'', j + 1);
      if (close == std::string::npos) throw netlist_error(where, "a quote ' with no ' to close it on this line");
      out.push_back({token::type::expression, line.substr(j + 1, close - j - 1), where.line});
      j = close + 1;
    } else if (c == '}') {
      throw netlist_error(where, "'}' with no '{' before it");
    } else if (c == '"') {
      const std::size_t close = line.find('"', j + 1);
      if (close == std::string::npos) throw netlist_error(where, "'\"' with no '\"' to close it on this line");
      // With this refusal a word token has at least one character, which code that looks at a
      // word's first letter relies on.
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
      // The character at j is taken without a test, since the branches above have dealt with each
      // one that ends a word. What stops the word is left for the next turn, so tc=2 gives tc, =
      // and 2.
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
    // Files are read in binary mode, so a CRLF line still ends in '\r' here; left in, it would end
    // up in the title.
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

// Only the first token counts, so ".end extra" is an end too, which read then refuses.
bool is_end(const statement& s) {
  return s.tokens.front().kind == token::type::word && lower_case(s.tokens.front().text) == ".end";
}

// A file name may be quoted "like this" or 'like this'.
bool is_file_name(const token& t) { return t.kind == token::type::word || t.kind == token::type::expression; }

// A statement that starts with an expression or a bracket gets the empty name, which matches no
// command in read.
std::string command_of(const statement& s) {
  return s.tokens.front().kind == token::type::word ? lower_case(s.tokens.front().text) : "";
}

// One reader serves a top file and all it includes. open_files and open_sections grow and shrink
// together: entry k of one belongs to entry k of the other.
struct reader {
  netlist_statements result;
  std::vector<std::filesystem::path> open_files;  // the include chain, outermost first
  std::vector<std::optional<std::string>> open_sections;  // the .lib section each is read for
  // files_read counts includes without the top file, so it is also the index of the latest include
  // in netlist_text::files, where the top file's text is at 0.
  std::size_t files_read = 0, bytes_read = 0;
  // Borrowed, so it must outlive the reader. When it is set, result.text stays empty, as the
  // caller already holds the texts.
  const netlist_text* again = nullptr;  // read again: the includes' texts from here, in order

  std::string chain() const {
    std::string text;
    for (const auto& f : open_files) text += (text.empty() ? "" : " -> ") + f.filename().string();
    return text;
  }

  // Reads `text` of `file`; the top file's first line is its title. A .end
  // closes a file (it may be left out). With `section`, only the lines of
  // `.lib SECTION` ... `.endl` are read; without, every such block is
  // passed over (it is read where a `.lib FILE SECTION` asks for it).
  void read(const std::string& text, const file_name& file, bool top,
            const std::optional<std::string>& section = std::nullopt) {
    // Works in passes: every line is checked as text, then lines are joined into statements, and
    // only then are commands carried out. An include therefore runs with all its '+' lines in
    // place.
    const auto lines = physical_lines(text);
    std::vector<statement> statements;
    for (std::size_t n = 0; n < lines.size(); ++n) check_text(lines[n], {file, static_cast<int>(n + 1)});
    for (std::size_t n = top ? 1 : 0; n < lines.size(); ++n) {
      const std::string& line = lines[n];
      const source_location where{file, static_cast<int>(n + 1)};
      const auto first = line.find_first_not_of(" \t\f\v");
      // Blank and '*' lines do not close a statement: a '+' after them still continues the one
      // before.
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
      // Dropping a comment-only line keeps the rule that a statement has tokens, without which
      // tokens.front() below would be undefined.
      if (s.tokens.empty()) continue;
      statements.push_back(std::move(s));
    }
    if (!statements.empty() && is_end(statements.back())) {
      // The surplus token is reported at its own line, which a '+' may have put below the .end.
      if (statements.back().tokens.size() > 1)
        throw netlist_error({file, statements.back().tokens[1].line}, ".end takes nothing after it");
      statements.pop_back();
    }
    if (top) result.title = lines.empty() ? std::string() : lines[0];
    std::optional<std::string> open;  // the .lib section being passed
    bool wanted = false, found = false;
    std::optional<source_location> control;  // a .control block: ngspice's own script
    for (auto& s : statements) {
      const std::string command = command_of(s);
      const source_location where{s.file, s.tokens.front().line};
      // Tested before .lib and .endl, so that script lines are not taken for netlist commands.
      // They have been tokenized by now, though: an unclosed quote inside the block still throws.
      if (command == ".control") {
        control = where;
        continue;
      }
      if (control) {
        if (command == ".endc") {
          result.notes.push_back(control->prefix() + "the .control block (to line " +
                                 std::to_string(where.line) + ") is ngspice's own script: netsim passes it over");
          control.reset();
        }
        continue;
      }
      // Two tokens, as in .lib tt, open a section in this file. Three, as in .lib models.lib tt,
      // ask for another file and are handled further down.
      if (command == ".lib" && s.tokens.size() == 2) {
        if (open) throw netlist_error(where, ".lib " + escaped_prefix(s.tokens[1].text) + " inside .lib " + escaped_prefix(*open) + ": close it with .endl first");
        open = lower_case(s.tokens[1].text);
        wanted = section && *section == *open;
        found = found || wanted;
        continue;
      }
      if (command == ".endl") {
        if (!open) throw netlist_error(where, ".endl with no .lib SECTION before it");
        open.reset();
        continue;
      }
      if (section ? !wanted : open.has_value()) continue;
      // Runs at once, so the included statements land in the result between those before and after
      // this line.
      if (command == ".include" || command == ".inc")
        include(s, std::nullopt);
      else if (command == ".lib")
        include(s, section_named(s));
      else
        result.statements.push_back(std::move(s));
    }
    if (open) throw netlist_error({file, std::max(1, static_cast<int>(lines.size()))}, ".lib " + *open + " has no .endl");
    if (control) throw netlist_error(*control, ".control has no .endc");
    // No single line is at fault, so the location holds the file alone.
    if (section && !found)
      throw netlist_error({file}, "no section '" + *section + "' in the library (its sections are .lib NAME ... .endl)");
  }

  static std::string section_named(const statement& s) {
    if (s.tokens.size() != 3 || !is_file_name(s.tokens[1]) || s.tokens[2].kind != token::type::word)
      throw netlist_error({s.file, s.tokens.front().line}, ".lib takes a file and a section: .lib FILE SECTION");
    return lower_case(s.tokens[2].text);
  }

  // For .lib, section_named has already checked the fields, so only a plain .include is checked
  // here.
  void include(const statement& s, const std::optional<std::string>& section) {
    const source_location where{s.file, s.tokens.front().line};
    if (!section && (s.tokens.size() != 2 || !is_file_name(s.tokens[1])))
      throw netlist_error(where, ".include takes one file name");
    // Relative names start from the directory of the including file, not the working directory; an
    // absolute name replaces that directory altogether.
    const std::filesystem::path target = s.file.parent_path() / s.tokens[1].text;
    std::error_code error;  // a name too long for the file system, say
    // Two spellings of one path, such as a.inc and sub/../a.inc, must compare equal in the loop
    // check. The weak form accepts a file that does not exist, which leaves that error to
    // read_netlist_file.
    const auto canonical = std::filesystem::weakly_canonical(target, error);
    if (error) throw netlist_error(where, "cannot read '" + target.string() + "': " + error.message());
    // A library's section may read another section of the same file.
    for (std::size_t k = 0; k < open_files.size(); ++k)
      if (open_files[k] == canonical && open_sections[k] == section)
        throw netlist_error(where, "include loop: " + chain() + " -> " + canonical.filename().string());
    if (++files_read > max_netlist_files)
      throw netlist_error(where, "the netlist reads more than " + std::to_string(max_netlist_files) +
                                     " files in all (the same file included again and again?): " + chain() + " -> " +
                                     canonical.filename().string());
    // On a second reading the kept text stands in for the file, so an edit on the disk since then
    // has no effect.
    const std::string text = again ? again->files.at(files_read) : read_netlist_file(target, where);
    if (!again) result.text.files.push_back(text);
    result.included.push_back(target);
    bytes_read += text.size();
    if (bytes_read > max_netlist_bytes)
      throw netlist_error(where, "the netlist reads more than " + std::to_string(max_netlist_bytes >> 20) +
                                     " MiB in all (the same file included again and again?): " + chain() + " -> " +
                                     canonical.filename().string());
    // Entered before the nested read, so that its includes see this file in the chain, and removed
    // after it, so that the same file may be included again later. When read throws, the pops are
    // skipped, but the whole reader is given up then.
    open_files.push_back(canonical);
    open_sections.push_back(section);
    read(text, target, false, section);
    open_files.pop_back();
    open_sections.pop_back();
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
  // A missing file makes this call set `error` instead of throwing. It matches none of the kinds
  // below and fails at the opening, where errno gives the reason.
  const auto status = std::filesystem::status(file, error);
  const auto refuse = [&](const std::string& why) {
    throw netlist_error(included_from, "cannot read '" + file.string() + "': " + why);
  };
  if (std::filesystem::is_directory(status)) refuse("it is a directory");
  // Only a regular file has an end to read to: a device or a FIFO might never end.
  if (std::filesystem::is_character_file(status) || std::filesystem::is_block_file(status) ||
      std::filesystem::is_socket(status))
    refuse("it is a device, not a file");
  if (std::filesystem::is_fifo(status)) refuse("it is a FIFO, not a file");
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) refuse("it is not a regular file");
  if (std::filesystem::is_regular_file(status)) {
    const auto size = std::filesystem::file_size(file, error);
    if (!error && size > max_netlist_file_bytes)
      refuse("it has " + std::to_string(size) + " bytes; a netlist file may have at most " +
             std::to_string(max_netlist_file_bytes >> 20) + " MiB");
  }
  // Cleared first, so that a nonzero value after the opening is not left over from an earlier
  // call.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  const int open_error = errno;
  std::string text;
  if (in) {
    // In pieces, so that a file that grows while it is read stops at the limit all the same.
    char piece[1 << 16];
    // The last piece is usually short, and read then reports failure although gcount is above 0. A
    // file of 70000 bytes comes as 65536 and 4464, and the next turn gets 0 and stops.
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
      text.append(piece, static_cast<std::size_t>(in.gcount()));
      if (text.size() > max_netlist_file_bytes) break;
    }
    if (text.size() > max_netlist_file_bytes)
      refuse("it has more than " + std::to_string(max_netlist_file_bytes >> 20) + " MiB; a netlist file may have at most that");
    if (in.bad()) refuse("a read failed");
    return text;
  }
  refuse(open_error ? std::strerror(open_error) : "it cannot be opened");
  // Not reached, since refuse always throws.
  return {};
}

namespace {

netlist_statements read_all(const std::string& text, const std::filesystem::path& file, const netlist_text* again) {
  reader r;
  r.again = again;
  if (!again) r.result.text.files.push_back(text);
  std::error_code error;
  r.open_files.push_back(std::filesystem::weakly_canonical(file, error));
  // The top file is read for no section, so an empty entry keeps the two lists in step.
  r.open_sections.emplace_back();
  // The top file counts towards the total that include checks.
  r.bytes_read = text.size();
  r.read(text, file, true);
  // A member of a local is not moved by a plain return; without std::move all statements would be
  // copied.
  return std::move(r.result);
}

}  // namespace

netlist_statements read_statements(const std::string& text, const std::filesystem::path& file) {
  return read_all(text, file, nullptr);
}

netlist_statements read_statements(const netlist_text& kept, const std::filesystem::path& file) {
  return read_all(kept.files.at(0), file, &kept);
}

// An empty or comment-only line gives an empty list, unlike a statement's tokens.
std::vector<token> line_tokens(const std::string& line, const source_location& where) {
  std::vector<token> tokens;
  tokenize(line, 0, where, tokens);
  return tokens;
}

}  // namespace capfront::circuit
