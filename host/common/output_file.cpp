#include "output_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace capfront::output {
namespace {

void remove_partial(const fs::path& file) {
  std::error_code ignored;
  if (fs::symlink_status(file, ignored).type() == fs::file_type::regular) fs::remove(file, ignored);
}

}  // namespace

std::string failure_reason(int error) { return error != 0 ? std::strerror(error) : "write failed"; }

void write_file(const fs::path& file, const std::function<void(std::ostream&)>& body) {
  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw output_error(fmt::format("cannot open {} for writing: {}", file.string(), failure_reason(errno)));
  try {
    errno = 0;
    body(out);
    out.flush();
    if (!out) throw output_error(fmt::format("cannot write {}: {}", file.string(), failure_reason(errno)));
    errno = 0;
    out.close();
    if (out.fail()) throw output_error(fmt::format("cannot finish writing {}: {}", file.string(), failure_reason(errno)));
  } catch (...) {
    out.close();
    remove_partial(file);
    throw;
  }
}

void copy_out(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) throw output_error(fmt::format("cannot read back the scratch copy of {}", to.string()));
  write_file(to, [&](std::ostream& out) { out << in.rdbuf(); });
}

scratch_folder::scratch_folder() {
  std::string pattern = (fs::temp_directory_path() / "capfront-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw output_error(fmt::format("cannot make a scratch folder in {}: {}", fs::temp_directory_path().string(),
                                   std::strerror(errno)));
  path_ = pattern;
}

scratch_folder::~scratch_folder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void check_columns(const signal_table& table, std::string_view where) {
  for (const auto& s : table.signals) {
    bool fits = s.re.size() == table.rows() && (!s.complex || s.im.size() == table.rows());
    if (!fits)
      throw output_error(fmt::format("{}: signal '{}' has {} values ({} imaginary) for {} rows of {}", where, s.name,
                                     s.re.size(), s.im.size(), table.rows(), table.x_name));
  }
}

std::string number_text(double value) {
  if (std::isnan(value)) return "nan";
  return fmt::format("{:.17g}", value);
}

}  // namespace capfront::output
