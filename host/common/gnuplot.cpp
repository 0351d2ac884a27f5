/*
 * Draws a PNG by running gnuplot as a child process. draw_png writes the data and the script into
 * a scratch folder; draw_with_gnuplot then spawns gnuplot, waits for it, checks its exit status
 * and the drawn file, and only after that copies the picture to its destination. A failure to run
 * or to draw surfaces as an output_error that begins with the destination's name.
 */
#include "gnuplot.h"

#include "output_file.h"
#include "table_writers.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

namespace capfront::output {
namespace {

// A file that cannot be opened reads as empty, so a missing error file only shortens the message.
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
  // argv takes pointers to writable characters, so the arguments live in named strings that
  // outlast the spawn call.
  std::string program = "gnuplot", defaults = "-d", path = script_file.string();
  char* argv[] = {program.data(), defaults.data(), path.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself instead of reporting it through errno, hence
  // strerror(failed) below.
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
    // A quote is doubled, so it's becomes 'it''s'. Line breaks turn into spaces, since a raw one
    // would end the gnuplot command in the middle of the string.
    if (c == '\'') out += '\'';
    out += (c == '\n' || c == '\r') ? ' ' : c;
  }
  return out + "'";
}

std::string gnuplot_png_terminal(int width, int height) {
  // The doubled braces are fmt's escapes for single ones in the script.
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
  // Exit status 0 alone is not enough: the drawing must exist and hold bytes. For a missing file
  // file_size sets ec and returns a nonzero value, so ec needs its own test.
  if (status != 0 || fs::file_size(drawn, ec) == 0 || ec)
    throw output_error(fmt::format("{}: gnuplot failed (exit status {}){}{}", where, status,
                                   complaints.empty() ? "" : ": ", complaints));
  // What gnuplot says about a plot it did draw is its own business: the
  // ranges are set before it draws, so its warnings tell the user nothing.
  copy_out(drawn, png);
}

std::string png_terminal(const fs::path& png) {
  return gnuplot_png_terminal(1000, 600) + "set output " + gnuplot_string(png.string()) + '\n';
}

void draw_png(const fs::path& png, const std::function<void(std::ostream&)>& write_data,
              const std::function<std::string(const fs::path& data, const fs::path& drawn)>& script) {
  const std::string where = png.string();
  // Must stay alive until draw_with_gnuplot returns, since the script, the data and the drawing
  // are in its folder.
  scratch_folder scratch;
  const auto data = scratch.path() / "data.txt", script_file = scratch.path() / "plot.gp",
             drawn = scratch.path() / "plot.png";
  try {
    write_file(data, write_data);
    write_file(script_file, [&](std::ostream& out) { out << script(data, drawn); });
  } catch (const output_error& e) {
    // The destination is put in front, because a path inside the scratch folder would tell the
    // user little.
    throw output_error(fmt::format("{}: {}", where, e.what()));
  }
  draw_with_gnuplot(script_file, drawn, png, where);
}

}  // namespace capfront::output
