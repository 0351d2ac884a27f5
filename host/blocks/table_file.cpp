/*
 * Loads the time column and one value column of a CSV file and lets callers that want the same
 * data share it. read_table_file opens the file through table_reader, which refuses unsuitable
 * ones and notes the file's identity, and then looks in a process-wide map for a live copy under
 * that identity and column. On a miss read_column pulls the lines one at a time, converts the
 * cells with table_number and keeps the two columns. Errors in the file leave as
 * std::invalid_argument with its name. The map holds weak pointers, so the callers own the data.
 */
#include "table_file.h"

#include "number_text.h"
#include "quoted.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <string_view>

namespace capfront::blocks {
namespace {

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string_view trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The cells of one line, split at commas, without surrounding blanks.
std::vector<std::string_view> cells_of(std::string_view line) {
  // The cells are views into the line. An empty cell is kept, also after a trailing comma: "a,,b,"
  // gives four cells, so positions match the header's.
  std::vector<std::string_view> cells;
  for (std::size_t at = 0;;) {
    const auto comma = line.find(',', at);
    cells.push_back(trimmed(line.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at)));
    if (comma == std::string_view::npos) return cells;
    at = comma + 1;
  }
}

// A cell's number as C's strtod reads a table that numpy or a script wrote:
// a decimal number with an optional sign, or nan, inf or infinity in any
// case with an optional sign.
double table_number(std::string_view cell, const std::string& what) {
  std::string_view unsigned_part = cell;
  const bool negative = cell.starts_with('-');
  if (negative || cell.starts_with('+')) unsigned_part.remove_prefix(1);
  std::string word(unsigned_part);
  for (auto& c : word) c = char(std::tolower(static_cast<unsigned char>(c)));
  // These words are recognised so that read_column can refuse them as not finite, rather than as
  // no number at all.
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (word == "inf" || word == "infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  // "+1.5" is read as "1.5". "+-1.5" is left whole, since dropping its plus would turn it into
  // -1.5.
  if (cell.starts_with('+') && !unsigned_part.starts_with('-')) {
    try {
      return read_number(unsigned_part, what);
    } catch (const std::invalid_argument&) {
    }  // refused below, the cell quoted as written
  }
  return read_number(cell, what);
}

class table_reader {
 public:
  explicit table_reader(const std::filesystem::path& file) : name_(file.string()) {
    // Opened without blocking, so that a FIFO is refused instead of waited on.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail(std::string("cannot open the table: ") + std::strerror(errno));
    // The open descriptor is examined, not the path, so the file checked is the file read even if
    // the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      fail(S_ISDIR(st.st_mode) ? "is a directory, not a table file"
                               : "is not a regular file (a FIFO, a device or a socket); a table is a file");
    }
    identity_ = {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    limit_ = table_size_limit();
    if (std::uintmax_t(st.st_size) > limit_) {
      ::close(fd);
      fail(too_large());
    }
    // From here the stream owns the descriptor. Before this, each refusal closes it by hand, as
    // the destructor does not run when the constructor throws.
    in_.reset(::fdopen(fd, "r"));
    if (!in_) {
      ::close(fd);
      fail(std::string("cannot read the table: ") + std::strerror(errno));
    }
  }
  ~table_reader() { std::free(buffer_); }
  table_reader(const table_reader&) = delete;
  table_reader& operator=(const table_reader&) = delete;

  // The next line without its end, or nullopt at the end of the file.
  std::optional<std::string_view> next_line() {
    errno = 0;
    // getline reuses and may move buffer_, so the returned line, and the cells cut from it, are
    // valid only until the next call.
    const ssize_t n = ::getline(&buffer_, &capacity_, in_.get());
    if (n < 0) {
      if (std::ferror(in_.get())) fail(std::string("cannot read the table: ") + std::strerror(errno));
      return std::nullopt;
    }
    ++row_;
    read_ += std::uintmax_t(n);
    if (read_ > limit_) fail(too_large());  // it grew while being read
    std::string_view line(buffer_, size_t(n));
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (const auto bad = first_control(line); bad != std::string_view::npos)
      fail_at_row(std::string("byte ") + std::to_string(bad + 1) + " is a control character " +
                  quoted_prefix(line.substr(bad, 1)) + "; a table is text");
    return line;
  }

  // The file as the cache knows it: device, inode, size and modification time.
  using identity = std::tuple<dev_t, ino_t, off_t, time_t, long>;
  const identity& file_identity() const { return identity_; }

  [[noreturn]] void fail(const std::string& what) const {
    throw std::invalid_argument(quoted_prefix(name_, 200) + " " + what);
  }
  // row_ counts the header and blank lines too, so it matches the line number in an editor.
  [[noreturn]] void fail_at_row(const std::string& what) const {
    throw std::invalid_argument(quoted_prefix(name_, 200) + ":" + std::to_string(row_) + ": " + what);
  }

 private:
  std::string too_large() const {
    return "is larger than the table limit of " + std::to_string(limit_ >> 20) +
           " MiB (CAPFRONT_TABLE_LIMIT_MB sets another)";
  }

  std::string name_;
  std::unique_ptr<std::FILE, file_closer> in_;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  std::uintmax_t limit_ = 0, read_ = 0;
  int row_ = 0;
  identity identity_;
};

table_column read_column(table_reader& in, const std::optional<std::string>& wanted);

}  // namespace

std::uintmax_t table_size_limit() {
  constexpr std::uintmax_t mib = 1u << 20;
  if (const char* given = std::getenv("CAPFRONT_TABLE_LIMIT_MB")) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(given, &end, 10);
    // strtoull would accept leading blanks and a minus sign, hence the digit test. The bound of
    // 2^40 keeps the product below 2^60; "512" gives 536870912 bytes. Zero, trailing text or an
    // empty value falls through to the default.
    if (*given >= '0' && *given <= '9' && *end == '\0' && errno == 0 && n > 0 && n < (std::uintmax_t(1) << 40))
      return std::uintmax_t(n) * mib;
  }
  return 256 * mib;
}

std::shared_ptr<const table_column> read_table_file(const std::filesystem::path& file,
                                                    const std::optional<std::string>& wanted) {
  using key = std::pair<table_reader::identity, std::optional<std::string>>;
  static std::mutex lock;
  static std::map<key, std::weak_ptr<const table_column>> read;
  table_reader in(file);
  // Held while the file is read, so a second thread asking for the same column waits and then
  // shares it. Reads of different files wait for each other too.
  const std::lock_guard hold(lock);
  std::erase_if(read, [](const auto& entry) { return entry.second.expired(); });
  // A new key gets an empty pointer, whose lock() is null. Should read_column throw, that entry
  // stays expired and the next call to get this far erases it.
  auto& slot = read[{in.file_identity(), wanted}];
  if (auto shared = slot.lock()) return shared;
  auto fresh = std::make_shared<const table_column>(read_column(in, wanted));
  slot = fresh;
  return fresh;
}

namespace {

table_column read_column(table_reader& in, const std::optional<std::string>& wanted) {
  const auto header_line = in.next_line();
  if (!header_line) in.fail("is empty; a table needs a header row with time and a value column");
  const auto header = cells_of(*header_line);
  size_t column = 1;
  if (wanted) {
    column = 0;
    while (column < header.size() && header[column] != *wanted) ++column;
    if (column == 0 || column >= header.size()) in.fail("has no value column " + quoted_prefix(*wanted));
  }
  if (header.size() < 2) in.fail("needs a header row with time and a value column");
  table_column out;
  while (const auto line = in.next_line()) {
    if (trimmed(*line).empty()) continue;
    const auto cells = cells_of(*line);
    if (cells.size() <= column) in.fail_at_row("too few columns");
    double time = 0.0, value = 0.0;
    // Every cell must be a finite number, even in columns not kept; a bad cell anywhere refuses
    // the table.
    for (size_t k = 0; k < cells.size(); ++k) {
      double v = 0.0;
      try {
        v = table_number(cells[k], "column " + std::to_string(k + 1));
      } catch (const std::invalid_argument& e) {
        in.fail_at_row(e.what());
      }
      if (!std::isfinite(v))
        in.fail_at_row("column " + std::to_string(k + 1) + ": " + quoted_prefix(cells[k]) + " is not finite");
      if (k == 0) time = v;
      if (k == column) value = v;
    }
    // Equal times are refused too: table_source divides by the difference of neighbouring times.
    if (!out.time.empty() && !(time > out.time.back())) in.fail_at_row("times must increase");
    out.time.push_back(time);
    out.value.push_back(value);
  }
  // table_source::value reads the first row without a check and relies on this.
  if (out.time.empty()) in.fail("has no rows");
  return out;
}

}  // namespace

}  // namespace capfront::blocks
