// What the output writers share: a destination file that is either written
// to the end or not left behind, a private scratch folder for the files that
// matio and gnuplot write, and the check that a table's columns agree.
#pragma once

#include "table_writers.h"

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace capfront::output {

// Opens `file`, lets `body` write into it, and checks the stream after the
// flush and the close. A failure throws output_error naming the file and
// removes what was written (a regular file only: never a device such as
// /dev/full).
void write_file(const std::filesystem::path& file, const std::function<void(std::ostream&)>& body);

// Copies a finished scratch file to its destination through write_file.
void copy_out(const std::filesystem::path& from, const std::filesystem::path& to);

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
};

// Throws output_error naming `where` unless every signal has one value per
// row (and, when complex, one imaginary part per row).
void check_columns(const signal_table& table, std::string_view where);

// The words for a failed write: strerror(`error`), or "write failed" when
// the stream library left errno unset.
std::string failure_reason(int error);

// Seventeen significant digits, so the text reads back to the same double;
// NaN and the infinities come out as "nan", "inf" and "-inf", which strtod,
// Python's float() and spreadsheet importers read back.
std::string number_text(double value);

}  // namespace capfront::output
