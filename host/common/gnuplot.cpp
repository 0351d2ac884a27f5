#include "gnuplot.h"

#include "output_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

namespace capfront::output {
namespace {

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `gnuplot -d SCRIPT` (-d: no start-up file of the user's), its
// standard error into `errors`; returns its exit status.
int run_gnuplot(const fs::path& script_file, const fs::path& errors, std::string_view where) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = "gnuplot", defaults = "-d", path = script_file.string();
  char* argv[] = {program.data(), defaults.data(), path.data(), nullptr};
  pid_t pid = 0;
  int failed = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed == ENOENT)
    throw output_error(fmt::format("{}: gnuplot is not on PATH (install gnuplot-nox to draw plots)", where));
  if (failed != 0) throw output_error(fmt::format("{}: cannot run gnuplot: {}", where, std::strerror(failed)));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw output_error(fmt::format("{}: lost track of gnuplot: {}", where, std::strerror(errno)));
  if (WIFSIGNALED(status))
    throw output_error(fmt::format("{}: gnuplot was killed by signal {}", where, WTERMSIG(status)));
  return WEXITSTATUS(status);
}

}  // namespace

std::string gnuplot_string(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += (c == '\n' || c == '\r') ? ' ' : c;
  }
  return out + "'";
}

std::string gnuplot_png_terminal(int width, int height) {
  return fmt::format(
      "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {{\n"
      "  set terminal pngcairo size {0},{1} noenhanced font ',11'\n"
      "}} else {{\n"
      "  set terminal png size {0},{1} noenhanced\n"
      "}}\n",
      width, height);
}

void draw_with_gnuplot(const fs::path& script_file, const fs::path& drawn, const fs::path& png,
                       std::string_view where) {
  const fs::path errors = script_file.parent_path() / "gnuplot.err";
  int status = run_gnuplot(script_file, errors, where);
  std::string complaints = read_text(errors);
  while (!complaints.empty() && complaints.back() == '\n') complaints.pop_back();
  std::error_code ec;
  if (status != 0 || fs::file_size(drawn, ec) == 0 || ec)
    throw output_error(fmt::format("{}: gnuplot failed (exit status {}){}{}", where, status,
                                   complaints.empty() ? "" : ": ", complaints));
  // A plot that was drawn but drew a warning (say, a signal with no finite
  // value) is kept; the user sees why it may look empty.
  if (!complaints.empty()) std::cerr << where << ": gnuplot: " << complaints << '\n';
  copy_out(drawn, png);
}

}  // namespace capfront::output
