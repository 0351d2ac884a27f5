// Tables as comma-separated values (RFC 4180 quoting for the header).
#include "output_file.h"
#include "table_writers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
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
      for (const auto& column : s.complex ? std::vector{s.name + ".re", s.name + ".im"} : std::vector{s.name}) {
        line += ',';
        line += csv_field(column);
      }
    }
    line += '\n';
    errno = 0;
    out_ << line;
    check();
  }

  void take(const signal_table& table, std::size_t first) override {
    text_blocks blocks(out_);
    std::string& text = blocks.text;
    for (std::size_t row = first; row < table.rows() && out_; ++row) {
      append_number(text, table.x[row]);
      for (std::size_t k = 0; k < signals_; ++k) {
        const auto& s = table.signals[k];
        text += ',';
        append_number(text, s.re[row]);
        if (s.complex) {
          text += ',';
          append_number(text, s.im[row]);
        }
      }
      text += '\n';
      blocks.row_done();
    }
    blocks.send();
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

  std::ostream& out_;
  std::string where_;
  std::size_t signals_;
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
