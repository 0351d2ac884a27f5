// Tables as comma-separated values (RFC 4180 quoting for the header).
#include "output_file.h"
#include "table_writers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <bit>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

namespace capfront::output {

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

namespace {

class csv_rows : public streamed_output {
 public:
  csv_rows(const signal_table& header, std::ostream& out, std::string where, std::size_t signals)
      : out_(out), where_(std::move(where)), signals_(std::min(signals, header.signals.size())) {
    std::string line = csv_field(header.x_name);
    for (std::size_t k = 0; k < signals_; ++k) {
      const auto& s = header.signals[k];
      last_.resize(last_.size() + (s.complex ? 2 : 1));
      for (const auto& column : s.complex ? std::vector{s.name + ".re", s.name + ".im"} : std::vector{s.name}) {
        line += ',';
        line += csv_field(column);
      }
    }
    line += '\n';
    last_.emplace_back();  // x
    errno = 0;
    out_ << line;
    check();
  }

  void take(const signal_table& table, std::size_t first) override {
    // Rows go into a block of characters by hand, sent when full: a
    // number is copied as 32 bytes (then counted by its length) so that no
    // call is made for it.
    constexpr std::size_t block = 1 << 16;
    const std::size_t longest_row = last_.size() * (number_room + 1) + 1;
    buffer_.resize(block + longest_row);
    char* const begin = buffer_.data();
    char* at = begin;
    for (std::size_t row = first; row < table.rows() && out_; ++row) {
      last_value* column = last_.data();
      at = add(at, *column++, table.x[row]);
      for (std::size_t k = 0; k < signals_; ++k) {
        const auto& s = table.signals[k];
        *at++ = ',';
        at = add(at, *column++, s.re[row]);
        if (s.complex) {
          *at++ = ',';
          at = add(at, *column++, s.im[row]);
        }
      }
      *at++ = '\n';
      if (std::size_t(at - begin) >= block) {
        out_.write(begin, at - begin);
        at = begin;
      }
    }
    out_.write(begin, at - begin);
    check();
  }

  void finish() override {
    out_.flush();
    check();
  }

 private:
  void check() const {
    if (!out_) throw output_error(fmt::format("cannot write the CSV table to {}: {}", where_, failure_reason(errno)));
  }

  // Formatting a double costs more than computing a row of most models, and
  // many columns hold a value for long (a mode, a trim code, a constant):
  // a value the same to the bit as the column's last one reuses its text.
  struct last_value {
    std::uint64_t bits = 0;
    std::size_t size = 0;  // 0: none yet
    char text[number_room];
  };
  static char* add(char* at, last_value& last, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    if (last.size == 0 || last.bits != bits) {
      last.bits = bits;
      last.size = std::size_t(put_number(last.text, value) - last.text);
    }
    std::memcpy(at, last.text, number_room);
    return at + last.size;
  }

  std::ostream& out_;
  std::string where_;
  std::size_t signals_;
  std::vector<last_value> last_;  // per column
  std::vector<char> buffer_;
};

// The same, into a file put in place by finish().
class csv_file : public streamed_output {
 public:
  csv_file(const signal_table& header, const std::filesystem::path& file, std::size_t signals)
      : file_(file), rows_(header, file_.stream(), file.string(), signals) {}
  void take(const signal_table& table, std::size_t first) override { rows_.take(table, first); }
  void finish() override {
    rows_.finish();
    file_.commit();
  }

 private:
  output_file file_;
  csv_rows rows_;
};

}  // namespace

std::unique_ptr<streamed_output> stream_csv(const signal_table& header, std::ostream& out, std::string where,
                                            std::size_t signals) {
  return std::make_unique<csv_rows>(header, out, std::move(where), signals);
}

std::unique_ptr<streamed_output> stream_csv(const signal_table& header, const std::filesystem::path& file,
                                            std::size_t signals) {
  return std::make_unique<csv_file>(header, file, signals);
}

void write_csv(const signal_table& table, std::ostream& out, std::string_view where) {
  check_columns(table, where);
  auto rows = stream_csv(table, out, std::string(where));
  rows->take(table, 0);
  rows->finish();
}

void write_csv(const signal_table& table, const std::filesystem::path& file) {
  check_columns(table, file.string());
  auto rows = stream_csv(table, file);
  rows->take(table, 0);
  rows->finish();
}

}  // namespace capfront::output
