#include "fuzz_support.h"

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
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder: " + pattern);
    path = pattern;
  }
  ~folder() {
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
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

}  // namespace capfront::fuzz
