// Tables as comma-separated values (RFC 4180 quoting for the header).
#include "output_file.h"
#include "table_writers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <bit>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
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

// Formatting a double costs more than computing a row of most models, so
// a stream of rows is formatted and written on a thread of its own while
// the run goes on: each bunch is copied, row by row, into a block that the
// writing thread takes (a few blocks at most wait, so memory stays bounded).
class csv_rows : public streamed_output {
 public:
  csv_rows(const signal_table& header, std::ostream& out, std::string where, std::size_t signals, bool own_thread)
      : out_(out), where_(std::move(where)), signals_(std::min(signals, header.signals.size())) {
    std::string line = csv_field(header.x_name);
    std::size_t columns = 1;
    for (std::size_t k = 0; k < signals_; ++k) {
      const auto& s = header.signals[k];
      columns += s.complex ? 2 : 1;
      for (const auto& column : s.complex ? std::vector{s.name + ".re", s.name + ".im"} : std::vector{s.name}) {
        line += ',';
        line += csv_field(column);
      }
    }
    last_.resize(columns);
    line += '\n';
    errno = 0;
    out_ << line;
    if (!out_) fail(errno);
    if (own_thread) writer_ = std::jthread([this] { write_blocks(); });
  }

  ~csv_rows() override { stop_writer(); }

  void take(const signal_table& table, std::size_t first) override {
    constexpr std::size_t block_rows = 4096;
    for (std::size_t from = first; from < table.rows(); from += block_rows) {
      std::vector<double> block = spare_block();
      const std::size_t to = std::min(table.rows(), from + block_rows);
      for (std::size_t row = from; row < to; ++row) {
        block.push_back(table.x[row]);
        for (std::size_t k = 0; k < signals_; ++k) {
          const auto& s = table.signals[k];
          block.push_back(s.re[row]);
          if (s.complex) block.push_back(s.im[row]);
        }
      }
      if (!writer_.joinable()) {
        write_block(block);
        if (error_) fail(*error_);
        continue;
      }
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return waiting_.size() < 4 || error_; });
      if (error_) fail(*error_);
      waiting_.push_back(std::move(block));
      work_.notify_one();
    }
  }

  void finish() override {
    stop_writer();
    if (error_) fail(*error_);
    errno = 0;
    if (!out_.flush()) fail(errno);
  }

 private:
  [[noreturn]] void fail(int error) const {
    throw output_error(fmt::format("cannot write the CSV table to {}: {}", where_, failure_reason(error)));
  }

  std::vector<double> spare_block() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    auto block = std::move(spare_.back());
    spare_.pop_back();
    block.clear();
    return block;
  }

  void write_blocks() {
    for (;;) {
      std::vector<double> block;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return !waiting_.empty() || stopping_; });
        if (waiting_.empty()) return;
        block = std::move(waiting_.front());
        waiting_.pop_front();
      }
      if (!error_) write_block(block);
      std::lock_guard lock(mutex_);
      spare_.push_back(std::move(block));
      room_.notify_one();
    }
  }

  void stop_writer() {
    if (!writer_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_one();
    writer_.join();
  }

  // Rows go into a run of characters by hand: a number is copied as
  // number_room bytes (then counted by its length), so that no call is made
  // for it; a value the same to the bit as its column's last one (a mode, a
  // trim code, a constant) reuses its text.
  void write_block(const std::vector<double>& block) {
    const std::size_t columns = last_.size(), longest_row = columns * (number_room + 1);
    buffer_.resize(block.size() / columns * longest_row + 1);
    char* const begin = buffer_.data();
    char* at = begin;
    for (std::size_t k = 0; k < block.size(); k += columns) {
      for (std::size_t c = 0; c < columns; ++c) {
        at = add(at, last_[c], block[k + c]);
        *at++ = ',';
      }
      at[-1] = '\n';
    }
    errno = 0;
    if (!out_.write(begin, at - begin)) {
      std::lock_guard lock(mutex_);
      error_ = errno;
      room_.notify_one();
    }
  }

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
  std::vector<last_value> last_;  // per column, x first: the writing thread's
  std::vector<char> buffer_;      // the writing thread's

  std::mutex mutex_;
  std::condition_variable work_, room_;
  std::deque<std::vector<double>> waiting_;
  std::vector<std::vector<double>> spare_;
  std::optional<int> error_;  // the errno of a failed write
  bool stopping_ = false;
  std::jthread writer_;  // last: started once the rest is there
};

// The same, into a file put in place by finish().
class csv_file : public streamed_output {
 public:
  csv_file(const signal_table& header, const std::filesystem::path& file, std::size_t signals)
      : file_(file), rows_(header, file_.stream(), file.string(), signals, true) {}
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
  return std::make_unique<csv_rows>(header, out, std::move(where), signals, true);
}

std::unique_ptr<streamed_output> stream_csv(const signal_table& header, const std::filesystem::path& file,
                                            std::size_t signals) {
  return std::make_unique<csv_file>(header, file, signals);
}

void write_csv(const signal_table& table, std::ostream& out, std::string_view where) {
  check_columns(table, where);
  csv_rows rows(table, out, std::string(where), all_signals, false);
  rows.take(table, 0);
  rows.finish();
}

void write_csv(const signal_table& table, const std::filesystem::path& file) {
  check_columns(table, file.string());
  auto rows = stream_csv(table, file);
  rows->take(table, 0);
  rows->finish();
}

}  // namespace capfront::output
