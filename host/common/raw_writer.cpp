// The SPICE ASCII rawfile, as waveform viewers read it: a header of
// "Key: value" lines, the variables with their types, then each point as
// its index and x on one line and one value per line after it.
#include "output_file.h"
#include "table_writers.h"

#include "ascii_case.h"
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>

namespace capfront::output {
namespace {

bool starts_with_letter_i(std::string_view quantity) {
  return !quantity.empty() && ascii_lower(quantity[0]) == 'i' &&
         (quantity.size() == 1 || !std::isalpha(static_cast<unsigned char>(quantity[1])));
}

// "i(v1)" and "v1#branch" are branch currents; an element variable whose own
// name is i-something ("n1.i11"), or a swept current source ("i1"), is a
// current too. Everything else is a voltage.
std::string_view quantity_type(std::string_view name) {
  if (name.size() >= 2 && ascii_lower(name[0]) == 'i' && name[1] == '(') return "current";
  if (name.ends_with("#branch")) return "current";
  if (name.size() >= 2 && ascii_lower(name[0]) == 'v' && name[1] == '(') return "voltage";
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


// The point count stands in a field wide enough for any count, filled in
// at the end when the rows are streamed; readers take the number and pass
// over the spaces after it.
constexpr std::size_t count_width = 20;

class raw_rows : public streamed_output {
 public:
  raw_rows(const signal_table& header, const std::filesystem::path& file, std::string_view plotname,
           std::size_t signals, std::optional<std::size_t> known_rows)
      : file_(file), signals_(std::min(signals, header.signals.size())) {
    for (std::size_t k = 0; k < signals_; ++k) complex_ = complex_ || header.signals[k].complex;
    if (!known_rows && !file_.seekable())
      throw output_error(fmt::format("{}: a rawfile is streamed only to a file, not to a device or pipe",
                                     file.string()));
    std::string head = fmt::format("Title: {}\nDate: {}\nPlotname: {}\nFlags: {}\nNo. Variables: {}\nNo. Points: ",
                                   one_line(header.title), today(), one_line(plotname), complex_ ? "complex" : "real",
                                   signals_ + 1);
    count_at_ = head.size();
    head += known_rows ? std::to_string(*known_rows) : std::string(count_width, ' ');
    head += fmt::format("\nVariables:\n\t0\t{}\t{}\n", one_word(header.x_name), x_type(header.x_name));
    for (std::size_t k = 0; k < signals_; ++k) {
      const auto& name = header.signals[k].name;
      head += fmt::format("\t{}\t{}\t{}\n", k + 1, one_word(name), quantity_type(name));
    }
    head += "Values:\n";
    known_ = known_rows.has_value();
    errno = 0;
    file_.stream() << head;
    check();
  }

  void take(const signal_table& table, std::size_t first) override {
    auto& out = file_.stream();
    text_blocks blocks(out);
    std::string& text = blocks.text;
    for (std::size_t row = first; row < table.rows() && out; ++row) {
      fmt::format_to(std::back_inserter(text), " {}\t", points_++);
      value(text, table.x[row], 0.0);
      for (std::size_t k = 0; k < signals_; ++k) {
        const auto& s = table.signals[k];
        text += '\t';
        value(text, s.re[row], s.complex ? s.im[row] : 0.0);
      }
      text += '\n';
      blocks.row_done();
    }
    blocks.send();
    check();
  }

  void finish() override {
    if (!known_) file_.overwrite(count_at_, std::to_string(points_));
    file_.commit();
  }

 private:
  // In a complex file every value is "re,im": x and the real signals with 0.
  // Seventeen significant digits in the e-notation SPICE uses.
  void value(std::string& text, double re, double im) const {
    fmt::format_to(std::back_inserter(text), "{:.16e}", re);
    if (complex_) fmt::format_to(std::back_inserter(text), ",{:.16e}", im);
    text += '\n';
  }
  void check() {
    if (!file_.stream()) throw output_error(fmt::format("cannot write {}: {}", file_.target().string(), failure_reason(errno)));
  }

  output_file file_;
  std::size_t signals_;
  bool complex_ = false, known_ = false;
  std::size_t count_at_ = 0, points_ = 0;
};

}  // namespace

std::unique_ptr<streamed_output> stream_raw(const signal_table& header, const std::filesystem::path& file,
                                            std::string_view plotname, std::size_t signals) {
  return std::make_unique<raw_rows>(header, file, plotname, signals, std::nullopt);
}

void write_raw(const signal_table& table, const std::filesystem::path& file, std::string_view plotname) {
  check_columns(table, file.string());
  raw_rows rows(table, file, plotname, all_signals, table.rows());
  rows.take(table, 0);
  rows.finish();
}

}  // namespace capfront::output
