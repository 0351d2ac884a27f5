// The SPICE ASCII rawfile, as waveform viewers read it: a header of
// "Key: value" lines, the variables with their types, then each point as
// its index and x on one line and one value per line after it.
#include "output_file.h"
#include "table_writers.h"

#include <fmt/format.h>

#include <cctype>
#include <ctime>
#include <string>

namespace capfront::output {
namespace {

bool starts_with_letter_i(std::string_view quantity) {
  return !quantity.empty() && std::tolower(static_cast<unsigned char>(quantity[0])) == 'i' &&
         (quantity.size() == 1 || !std::isalpha(static_cast<unsigned char>(quantity[1])));
}

// "i(v1)" and "v1#branch" are branch currents; an element variable whose own
// name is i-something ("n1.i11"), or a swept current source ("i1"), is a
// current too. Everything else is a voltage.
std::string_view quantity_type(std::string_view name) {
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  if (name.size() >= 2 && lower(name[0]) == 'i' && name[1] == '(') return "current";
  if (name.ends_with("#branch")) return "current";
  if (name.size() >= 2 && lower(name[0]) == 'v' && name[1] == '(') return "voltage";
  auto dot = name.rfind('.');
  return starts_with_letter_i(dot == std::string_view::npos ? name : name.substr(dot + 1)) ? "current" : "voltage";
}

std::string_view x_type(std::string_view x_name) {
  if (x_name == "time") return "time";
  if (x_name == "frequency") return "frequency";
  return quantity_type(x_name);
}

// Readers split a variable line on white space and take the header up to the
// end of the line: neither may contain any.
std::string one_word(std::string_view name) {
  std::string word(name.empty() ? "unnamed" : name);
  for (char& c : word)
    if (std::isspace(static_cast<unsigned char>(c))) c = '_';
  return word;
}

std::string one_line(std::string_view text) {
  std::string line(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  return std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local) ? text : "";
}

// Seventeen significant digits in the e-notation SPICE uses.
std::string raw_number(double value) { return fmt::format("{:.16e}", value); }

}  // namespace

void write_raw(const signal_table& table, const std::filesystem::path& file, std::string_view plotname) {
  check_columns(table, file.string());
  bool complex = false;
  for (const auto& s : table.signals) complex = complex || s.complex;

  write_file(file, [&](std::ostream& out) {
    out << "Title: " << one_line(table.title) << '\n'
        << "Date: " << today() << '\n'
        << "Plotname: " << one_line(plotname) << '\n'
        << "Flags: " << (complex ? "complex" : "real") << '\n'
        << "No. Variables: " << table.signals.size() + 1 << '\n'
        << "No. Points: " << table.rows() << '\n'
        << "Variables:\n"
        << "\t0\t" << one_word(table.x_name) << '\t' << x_type(table.x_name) << '\n';
    for (std::size_t k = 0; k < table.signals.size(); ++k) {
      const auto& name = table.signals[k].name;
      out << '\t' << k + 1 << '\t' << one_word(name) << '\t' << quantity_type(name) << '\n';
    }
    out << "Values:\n";
    // In a complex file every value is "re,im": x and the real signals with 0.
    auto value = [complex](double re, double im) {
      return complex ? raw_number(re) + "," + raw_number(im) : raw_number(re);
    };
    std::string point;
    for (std::size_t row = 0; row < table.rows() && out; ++row) {
      point = fmt::format(" {}\t{}\n", row, value(table.x[row], 0.0));
      for (const auto& s : table.signals) {
        point += '\t';
        point += value(s.re[row], s.complex ? s.im[row] : 0.0);
        point += '\n';
      }
      point += '\n';
      out << point;
    }
  });
}

}  // namespace capfront::output
