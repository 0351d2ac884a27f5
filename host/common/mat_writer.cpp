// Tables as MAT-files (version 5, uncompressed) through matio. matio does
// not report every failed write (a full disk, a file-size limit), so each
// call's result is checked and the file is checked to be whole before it is
// put in place.
#include "output_file.h"
#include "table_writers.h"

#include <fmt/format.h>
#include <matio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace capfront::output {
namespace {

constexpr std::size_t longest_name = 63;  // MATLAB's namelengthmax

constexpr std::array keywords = {"break",    "case",       "catch",  "classdef", "continue", "else",
                                 "elseif",   "end",        "for",    "function", "global",   "if",
                                 "otherwise", "parfor",    "persistent", "return", "spmd",   "switch",
                                 "try",      "while"};

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool valid_identifier(std::string_view name) {
  return !name.empty() && name.size() <= longest_name && std::isalpha(static_cast<unsigned char>(name[0])) &&
         std::all_of(name.begin(), name.end(), word_char) &&
         std::find(keywords.begin(), keywords.end(), name) == keywords.end();
}

// Each run of characters MATLAB does not allow becomes one underscore, none
// at either end ("v(p1)" -> "v_p1"); a name that would not start with a
// letter gets an "x" in front, a keyword an underscore behind.
std::string identifier(std::string_view name) {
  std::string id;
  bool gap = false;
  for (char c : name) {
    if (!word_char(c)) {
      gap = true;
      continue;
    }
    if (gap && !id.empty()) id += '_';
    gap = false;
    id += c;
  }
  if (id.empty() || !std::isalpha(static_cast<unsigned char>(id[0]))) id = std::string("x").append(id);
  if (std::find(keywords.begin(), keywords.end(), id) != keywords.end()) id += '_';
  id.resize(std::min(id.size(), longest_name));
  return id;
}

// The first of id, id_2, id_3, ... not yet taken.
std::string unique_identifier(std::string id, std::set<std::string>& taken) {
  std::string candidate = id;
  for (int n = 2; taken.contains(candidate); ++n) {
    std::string suffix = fmt::format("_{}", n);
    candidate = id.substr(0, longest_name - suffix.size()) + suffix;
  }
  taken.insert(candidate);
  return candidate;
}

// A version 5 file is a 128-byte header, then one tagged element (type and
// byte count, in the writer's byte order) per variable. matio gives a cell
// array the byte count of what it managed to write, so a cell array that a
// full disk cut short still fits: its cells are counted too.
class mat_reader {
 public:
  explicit mat_reader(const std::filesystem::path& file) : in_(file, std::ios::binary) {
    std::error_code ec;
    size_ = std::filesystem::file_size(file, ec);
    if (ec) size_ = 0;
  }

  // Whole when `count` elements fit and end where the file does.
  bool whole(std::size_t count) {
    std::uint64_t at = 128;
    for (std::size_t k = 0; k < count; ++k)
      if (!element(at, size_)) return false;
    return at == size_;
  }

 private:
  static constexpr std::uint32_t mi_int32 = 5, mi_uint32 = 6, mi_matrix = 14, cell_class = 1;

  bool read(std::uint64_t at, void* into, std::size_t bytes) {
    return at + bytes <= size_ && in_.seekg(std::streamoff(at)) && in_.read(static_cast<char*>(into), std::streamsize(bytes));
  }

  // One element at `at`, ending by `end`; `at` moves past it. A cell array's
  // cells are elements of their own, one per entry of its dimensions.
  bool element(std::uint64_t& at, std::uint64_t end) {
    std::uint32_t tag[2];
    if (!read(at, tag, sizeof tag)) return false;
    const std::uint64_t body = at + 8, next = body + tag[1];
    if (next > end) return false;
    at = next;
    if (tag[0] != mi_matrix || tag[1] == 0) return true;  // an empty cell is a bare tag
    std::uint32_t flags[4], dims_tag[2];
    if (!read(body, flags, sizeof flags) || flags[0] != mi_uint32 || (flags[2] & 0xff) != cell_class) return true;
    if (!read(body + 16, dims_tag, sizeof dims_tag) || dims_tag[0] != mi_int32) return false;
    std::uint64_t cells = 1;
    for (std::uint32_t d = 0; d < dims_tag[1] / 4; ++d) {
      std::int32_t dim = 0;
      if (!read(body + 24 + 4 * d, &dim, sizeof dim)) return false;
      cells *= std::uint64_t(std::max(dim, 0));
    }
    std::uint64_t inside = body + 24 + ((dims_tag[1] + 7) / 8) * 8;
    std::uint32_t name_tag[2];  // the name: a small element (count in the upper half) or a tagged one
    if (!read(inside, name_tag, sizeof name_tag)) return false;
    inside += (name_tag[0] >> 16) != 0 ? 8 : 8 + ((name_tag[1] + 7) / 8) * 8;
    for (std::uint64_t c = 0; c < cells; ++c)
      if (!element(inside, next)) return false;
    return inside == next;
  }

  std::ifstream in_;
  std::uint64_t size_ = 0;
};

using variable_ptr = std::unique_ptr<matvar_t, decltype(&Mat_VarFree)>;

struct mat_file {
  mat_t* mat;
  std::string where;  // the destination, for messages

  void write(variable_ptr variable, std::string_view name) {
    if (!variable) throw output_error(fmt::format("{}: matio could not make the variable '{}'", where, name));
    if (Mat_VarWrite(mat, variable.get(), MAT_COMPRESSION_NONE) != 0)
      throw output_error(fmt::format("{}: matio could not write the variable '{}'", where, name));
  }

  // A column vector; the data stay ours (matio only points at them).
  void write_column(const std::string& name, const std::vector<double>& re, const std::vector<double>* im) {
    std::size_t dims[2] = {re.size(), 1};
    static double none = 0.0;  // matio wants a pointer even for no rows
    void* real = re.empty() ? &none : const_cast<double*>(re.data());
    if (!im) {
      write(variable_ptr(Mat_VarCreate(name.c_str(), MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, real, MAT_F_DONT_COPY_DATA),
                         Mat_VarFree),
            name);
      return;
    }
    mat_complex_split_t parts{real, im->empty() ? &none : const_cast<double*>(im->data())};
    write(variable_ptr(Mat_VarCreate(name.c_str(), MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, &parts,
                                     MAT_F_COMPLEX | MAT_F_DONT_COPY_DATA),
                       Mat_VarFree),
          name);
  }

  // A column cell array of char row vectors.
  void write_text_cells(const std::string& name, const std::vector<std::string>& texts) {
    std::vector<matvar_t*> cells;
    for (const auto& text : texts) {
      std::size_t dims[2] = {1, text.size()};
      cells.push_back(Mat_VarCreate(nullptr, MAT_C_CHAR, MAT_T_UINT8, 2, dims, const_cast<char*>(text.c_str()),
                                    MAT_F_DONT_COPY_DATA));
    }
    std::size_t dims[2] = {texts.size(), 1};
    bool made = std::find(cells.begin(), cells.end(), nullptr) == cells.end();
    // The cell array frees its elements and copies the list of them.
    variable_ptr cell(made ? Mat_VarCreate(name.c_str(), MAT_C_CELL, MAT_T_CELL, 2, dims,
                                           cells.empty() ? nullptr : cells.data(), 0)
                           : nullptr,
                      Mat_VarFree);
    if (!cell)
      for (matvar_t* c : cells) Mat_VarFree(c);
    write(std::move(cell), name);
  }
};

}  // namespace

void write_mat(const signal_table& table, const std::filesystem::path& file, const mat_options& options,
               std::span<const text_column> texts) {
  const std::string where = file.string();
  check_columns(table, where);
  if (!valid_identifier(options.x_variable))
    throw output_error(fmt::format("{}: '{}' is no valid MATLAB variable name for {}", where, options.x_variable,
                                   table.x_name));

  std::set<std::string> taken = {options.x_variable, "signal_names", "signal_variables"};
  for (const auto& column : texts) {
    if (!valid_identifier(column.variable) || !taken.insert(column.variable).second)
      throw output_error(fmt::format("{}: '{}' is no valid MATLAB variable name, or one taken already", where,
                                     column.variable));
    if (column.texts.size() != table.rows())
      throw output_error(fmt::format("{}: the text column '{}' has {} rows, the table {}", where, column.variable,
                                     column.texts.size(), table.rows()));
  }
  std::vector<std::string> names, variables;
  for (const auto& s : table.signals) {
    names.push_back(s.name);
    variables.push_back(unique_identifier(identifier(s.name), taken));
  }

  // matio writes by name: into the output's temporary file, or, for a
  // device or pipe, into a scratch file copied to it.
  output_file destination(file);
  std::optional<scratch_folder> scratch;
  std::filesystem::path made = destination.written_path();
  if (!destination.seekable()) {
    scratch.emplace();
    made = scratch->path() / "table.mat";
  }
  std::string header = fmt::format("MATLAB 5.0 MAT-file, written by capfront: {}", table.title);
  header.resize(std::min<std::size_t>(header.size(), 116));
  mat_file out{Mat_CreateVer(made.c_str(), header.c_str(), MAT_FT_MAT5), where};
  if (!out.mat) throw output_error(fmt::format("{}: matio could not create the file", where));
  try {
    out.write_column(options.x_variable, table.x, nullptr);
    for (std::size_t k = 0; k < table.signals.size(); ++k) {
      const auto& s = table.signals[k];
      out.write_column(variables[k], s.re, s.complex ? &s.im : nullptr);
    }
    out.write_text_cells("signal_names", names);
    out.write_text_cells("signal_variables", variables);
    for (const auto& column : texts) out.write_text_cells(column.variable, column.texts);
  } catch (...) {
    Mat_Close(out.mat);
    throw;
  }
  if (Mat_Close(out.mat) != 0) throw output_error(fmt::format("{}: matio could not close the file", where));
  // matio does not report every failed write (a full disk): check the file.
  if (!mat_reader(made).whole(table.signals.size() + 3 + texts.size()))
    throw output_error(
        fmt::format("cannot write {}: matio wrote only part of it (a full disk or a file-size limit)", where));
  if (scratch) copy_into(made, destination);
  destination.commit();
}

}  // namespace capfront::output
