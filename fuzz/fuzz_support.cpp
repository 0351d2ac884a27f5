/*
 * Gives the process one temporary folder, created on first use and removed at normal exit, writes
 * files into it, and screens text that might name files elsewhere.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace capfront::fuzz {
namespace {

struct folder {
  std::filesystem::path path;
  folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "capfront-fuzz-XXXXXX").string();
    // mkdtemp overwrites the trailing X's in place, so pattern holds the real path only after it
    // succeeds.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder: " + pattern);
    path = pattern;
  }
  ~folder() {
    // With an error_code, remove_all reports failure without throwing, which in a destructor would
    // terminate the process.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::filesystem::path& private_folder() {
  static const folder made;
  return made.path;
}

std::filesystem::path write_private_file(const std::string& name, std::string_view text) {
  const auto file = private_folder() / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing first flushes the buffer, so the test below also catches a failed final write.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

void write_netlist_includes() {
  write_private_file("divider.inc", "* two resistors\nR1 in mid 1k\nR2 mid 0 {rbottom}\n.param rbottom = 2k\n");
  write_private_file("models.inc", ".param cload = 10p\n.include divider.inc\nC1 mid 0 {cload} IC=0\n");
  // Includes itself, so a reader must bound its recursion.
  write_private_file("loop.inc", "R9 a b 1\n.include loop.inc\n");
  write_private_file("corners.lib", ".lib typ\n.param rl = 1k\n.endl\n.lib slow\n.param rl = 2k\n.lib corners.lib typ\n.endl\n");
}

bool netlist_may_leave_the_folder(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // The slash may be anywhere: ".include a.inc" plus "{x/2}" gives true.
  return (lower.find(".inc") != std::string::npos || lower.find(".lib") != std::string::npos) &&
         lower.find('/') != std::string::npos;
}

bool model_may_leave_the_folder(std::string_view text) {
  const bool names_a_file = text.find("plug") != text.npos || text.find("file") != text.npos;
  return names_a_file && (text.find('/') != text.npos || text.find('\\') != text.npos);
}

}  // namespace capfront::fuzz
