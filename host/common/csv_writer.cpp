// Tables as comma-separated values (RFC 4180 quoting for the header).
#include "output_file.h"
#include "table_writers.h"

#include <fmt/format.h>

#include <cerrno>
#include <string>
#include <vector>

namespace capfront::output {
namespace {

// A name with a comma, a quote or a line break goes in quotes, its quotes doubled.
std::string csv_field(std::string_view name) {
  if (name.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(name);
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

void write_csv(const signal_table& table, std::ostream& out, std::string_view where) {
  check_columns(table, where);
  errno = 0;
  std::string line = csv_field(table.x_name);
  for (const auto& s : table.signals) {
    for (const auto& column : s.complex ? std::vector{s.name + ".re", s.name + ".im"} : std::vector{s.name}) {
      line += ',';
      line += csv_field(column);
    }
  }
  out << line << '\n';
  for (std::size_t row = 0; row < table.rows() && out; ++row) {
    line = number_text(table.x[row]);
    for (const auto& s : table.signals) {
      line += ',';
      line += number_text(s.re[row]);
      if (s.complex) {
        line += ',';
        line += number_text(s.im[row]);
      }
    }
    out << line << '\n';
  }
  out.flush();
  if (!out) throw output_error(fmt::format("cannot write the CSV table to {}: {}", where, failure_reason(errno)));
}

void write_csv(const signal_table& table, const std::filesystem::path& file) {
  write_file(file, [&](std::ostream& out) { write_csv(table, out, file.string()); });
}

}  // namespace capfront::output
