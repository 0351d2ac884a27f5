// What the tests and benchmarks share: the plug-ins of this build loaded once
// each, an action's error message, a tool run as a separate process, and
// equality of doubles to the last bit.
#pragma once

#include <bit>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace capfront::test_support {

// The folder this build's plug-ins land in.
std::vector<std::filesystem::path> build_plugin_folders();

// The plug-in `name` opened by `open(name, folders)` on the build's plug-in
// folder, once for the life of the program.
template <typename Opened, typename Open>
const Opened& cached_plugin(const std::string& name, Open open) {
  static std::map<std::string, Opened> loaded;
  auto found = loaded.find(name);
  if (found == loaded.end()) found = loaded.emplace(name, open(name, build_plugin_folders())).first;
  return found->second;
}

// The message of the exception `action` throws, or "no error".
std::string error_of(const std::function<void()>& action);

// A folder of this process alone (made with mkdtemp under the system's
// temporary folder on first use, removed with everything in it when the
// process ends): two runs of the suite at once never read each other's
// files. Every test and benchmark writes below it.
const std::filesystem::path& private_temp_folder();

// A fresh folder for one test inside private_temp_folder(), removed with
// everything in it at the end.
struct scratch_folder {
  scratch_folder();
  ~scratch_folder();
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  std::filesystem::path path;
};

// A whole file as text, and a file made of `text`.
std::string file_contents(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& text);

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// A 1 MiB tmpfs mounted at a new folder `at` for the life of the object, to
// fill up part-way; `refused` says why not where mounting is not allowed
// (it needs root), for a test to skip with.
struct small_file_system {
  explicit small_file_system(const std::filesystem::path& at);
  ~small_file_system();
  small_file_system(const small_file_system&) = delete;
  small_file_system& operator=(const small_file_system&) = delete;
  std::filesystem::path at;
  std::string refused;  // empty when mounted
};

// Writes the first `size` bytes of `from` to `to`: a file cut short.
void copy_prefix(const std::filesystem::path& from, const std::filesystem::path& to, std::uintmax_t size);

struct tool_run {
  std::string out, err;
  int status;  // the exit status, or 128 plus the signal that ended it
};

// Runs `command` with /bin/sh, `input` on its standard input and its standard
// output and error captured; redirections in `command` itself win (so
// "sfun info X >/dev/full" writes to /dev/full).
tool_run run_tool(const std::string& command, const std::string& input = "");

// Bit patterns of doubles: equal only where the doubles are the same to the
// last bit (-0.0 differs from 0.0, one NaN from another).
inline std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }
inline std::vector<std::uint64_t> bits(std::span<const double> values) {
  std::vector<std::uint64_t> out;
  for (double v : values) out.push_back(bits(v));
  return out;
}
inline bool same_bits(double a, double b) { return bits(a) == bits(b); }

// A CSV line split into fields, quotes undone as RFC 4180 has them (no
// field spans lines).
std::vector<std::string> csv_fields(const std::string& line);

}  // namespace capfront::test_support
