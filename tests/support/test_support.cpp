#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace capfront::test_support {
namespace fs = std::filesystem;

std::vector<fs::path> build_plugin_folders() { return {CAPFRONT_BUILD_PLUGIN_DIR}; }

std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

namespace {

struct process_folder {
  process_folder() {
    std::string pattern = (fs::temp_directory_path() / "capfront-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder: " + std::string(std::strerror(errno)));
    path = pattern;
  }
  ~process_folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

}  // namespace

const fs::path& private_temp_folder() {
  static const process_folder folder;
  return folder.path;
}

scratch_folder::scratch_folder() {
  static int made = 0;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  path = private_temp_folder() / (std::string(test ? test->name() : "scratch") + "_" + std::to_string(made++));
  fs::create_directories(path);
}

scratch_folder::~scratch_folder() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::string file_contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

small_file_system::small_file_system(const fs::path& folder) : at(folder) {
  fs::create_directory(at);
  if (::mount("capfront-test", at.c_str(), "tmpfs", 0, "size=1m") != 0)
    refused = "cannot mount a 1 MiB tmpfs here (" + std::string(std::strerror(errno)) + "): needs root";
}

small_file_system::~small_file_system() {
  if (refused.empty()) ::umount2(at.c_str(), MNT_DETACH);
}

void copy_prefix(const fs::path& from, const fs::path& to, std::uintmax_t size) {
  std::ifstream in(from, std::ios::binary);
  std::string bytes(size, '\0');
  in.read(bytes.data(), std::streamsize(size));
  std::ofstream(to, std::ios::binary).write(bytes.data(), std::streamsize(size));
}

namespace {

// Three scratch files of one run, removed with it; tests run in parallel
// processes, so each name carries the process id and a count.
struct scratch_files {
  scratch_files() {
    static int runs = 0;
    const std::string stem = "run_" + std::to_string(runs++);
    const fs::path& folder = private_temp_folder();
    in = folder / (stem + ".in");
    out = folder / (stem + ".out");
    err = folder / (stem + ".err");
  }
  ~scratch_files() {
    std::error_code ec;
    for (const auto& f : {in, out, err}) fs::remove(f, ec);
  }
  fs::path in, out, err;
};

}  // namespace

tool_run run_tool(const std::string& command, const std::string& input) {
  scratch_files files;
  std::ofstream(files.in, std::ios::binary) << input;
  const std::string script = "exec <'" + files.in.string() + "' >'" + files.out.string() + "' 2>'" +
                             files.err.string() + "'\n" + command;
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  const int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return {file_contents(files.out), file_contents(files.err), status};
}

std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    if (quoted && c == '"' && k + 1 < line.size() && line[k + 1] == '"') {
      fields.back() += '"';
      ++k;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

}  // namespace capfront::test_support
