// What the output writers share: a destination file that is replaced only
// by a finished copy, a private scratch folder for the files that gnuplot
// writes, and the check that a table's columns agree.
#pragma once

#include "descriptor_buffer.h"
#include "interrupt.h"
#include "table_writers.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace capfront::output {

// An output on its way to `file`. A regular file (or a name not yet taken)
// is written to a temporary file beside it, which commit() flushes, syncs
// to the disk and renames over `file`: until then the old file stays whole,
// and a temporary never committed (an error, a stop by SIGINT or SIGTERM) is
// removed. A device or a pipe (/dev/stdout, /dev/full, a FIFO), which
// cannot be replaced, is written straight, and so is a file in a live
// scratch_folder (private, and removed anyway). Every failure throws
// output_error naming `file` and why.
class output_file {
 public:
  explicit output_file(const std::filesystem::path& file);
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  std::ostream& stream() { return stream_; }
  const std::filesystem::path& target() const { return target_; }
  // False when writing straight to a device or pipe: no going back then.
  bool seekable() const { return seekable_; }
  // The file being written, for a library that opens it by name (matio);
  // only while seekable().
  const std::filesystem::path& written_path() const { return written_; }
  // Writes `text` at byte `offset` of the file, once what the stream holds
  // has gone out: a header field filled in at the end. Only while seekable().
  void overwrite(std::uint64_t offset, std::string_view text);
  void commit();

 private:
  [[noreturn]] void fail(const char* what, int error);

  std::filesystem::path target_, written_;
  std::filesystem::path replaced_;  // the file a link leads to, or the target itself
  bool direct_ = false, seekable_ = true, committed_ = false;
  int fd_ = -1;
  int keep_mode_ = -1;  // the replaced file's permissions
  std::unique_ptr<descriptor_buffer> buffer_;
  std::ostream stream_;
  std::optional<interrupt::temporary> registered_;
};

// Lets `body` write `file` through an output_file and commits it.
void write_file(const std::filesystem::path& file, const std::function<void(std::ostream&)>& body);

// Copies a finished scratch file to its destination through an output_file
// (copy_into leaves the commit to the caller).
void copy_out(const std::filesystem::path& from, const std::filesystem::path& to);
void copy_into(const std::filesystem::path& from, output_file& out);

// Rows of text gathered and sent to a stream in blocks of about 64 KiB:
// few calls into the stream, no allocation once the first block is made.
class text_blocks {
 public:
  explicit text_blocks(std::ostream& out) : out_(out) { text.reserve(block + 4096); }
  std::string text;
  void row_done() {
    if (text.size() >= block) send();
  }
  void send() {
    out_ << text;
    text.clear();
  }

 private:
  static constexpr std::size_t block = std::size_t(1) << 16;
  std::ostream& out_;
};

// A folder only this process can read, removed with everything in it.
class scratch_folder {
 public:
  scratch_folder();
  ~scratch_folder();
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<interrupt::temporary> registered_;
};

// Throws output_error naming `where` unless every signal has one value per
// row (and, when complex, one imaginary part per row).
void check_columns(const signal_table& table, std::string_view where);

// The words for a failed write: strerror(`error`), or "write failed" when
// the stream library left errno unset.
std::string failure_reason(int error);

// A CSV field: text with a comma, a quote or a line break goes in quotes,
// its quotes doubled (RFC 4180).
std::string csv_field(std::string_view text);

// The shortest text that reads back to the same double (0.00035, not
// 0.00035000000000000005); NaN and the infinities come out as "nan", "inf"
// and "-inf", which strtod, Python's float() and spreadsheet importers read
// back.
std::string number_text(double value);
// The same, appended to `text` (no allocation once `text` has room), or
// written at `at`, which must have number_room characters of room; returns
// the end. The longest double ("-2.2250738585072014e-308") takes 24.
inline constexpr std::size_t number_room = 32;
void append_number(std::string& text, double value);
char* put_number(char* at, double value);

}  // namespace capfront::output
