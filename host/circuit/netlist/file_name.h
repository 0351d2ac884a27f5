// The name of a netlist file as its statements, elements and nodes carry it
// for messages: one copy per file read, shared by every location in it. A
// std::filesystem::path copied into each of them costs a few hundred bytes
// apiece (the name and the list of its components), megabytes on a circuit
// of thousands of elements.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace capfront::circuit {

class file_name {
 public:
  file_name() = default;
  file_name(std::filesystem::path p) : path_(std::make_shared<const std::filesystem::path>(std::move(p))) {}
  file_name(const char* p) : file_name(std::filesystem::path(p)) {}

  const std::filesystem::path& path() const { return path_ ? *path_ : none(); }
  operator const std::filesystem::path&() const { return path(); }
  std::string string() const { return path().string(); }
  std::filesystem::path parent_path() const { return path().parent_path(); }

  friend bool operator==(const file_name& a, const std::filesystem::path& b) { return a.path() == b; }

 private:
  static const std::filesystem::path& none() {
    static const std::filesystem::path empty;
    return empty;
  }
  std::shared_ptr<const std::filesystem::path> path_;
};

}  // namespace capfront::circuit
