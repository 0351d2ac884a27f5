// Finding and opening a plug-in file: a block or component shared library
// whose one export is mexFunction.
#pragma once

#include "plugin_file.h"

#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace capfront {

inline constexpr std::string_view plugin_extension = ".mexa64";

struct plugin_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Folders searched for a bare plug-in name: those given on the command line,
// then those of CAPFRONT_PLUGIN_PATH (colon-separated), then the plug-in
// folder of the build or installation the running program belongs to (found
// from the program's own path, never a path built in).
std::vector<std::filesystem::path> plugin_search_folders(std::span<const std::string> command_line_folders);

class plugin_library {
 public:
  // `name_or_path` with a '/' is opened as it stands; a bare name (with or
  // without the extension) is looked for in `folders`, in order, passing over
  // files that are no plug-in of `family` (the error then names every file
  // tried and why it was passed over). Every file is checked before it is
  // opened, so a foreign library never runs.
  static plugin_library open(std::string_view name_or_path, std::span<const std::filesystem::path> folders,
                             const plugin_family& family);

  ~plugin_library();  // unloads the file, its destructors guarded
  plugin_library(plugin_library&&) = default;
  plugin_library& operator=(plugin_library&&) = default;

  // The plug-in's name: its file name without the extension.
  const std::string& name() const { return name_; }
  const std::filesystem::path& path() const { return path_; }

  // The address of an exported symbol, or null.
  void* find_symbol(const char* symbol) const;
  // The address of mexFunction; throws plugin_error if the file has none.
  void* entry_point() const;

 private:
  struct closer {
    void operator()(void* handle) const;
  };
  plugin_library(std::unique_ptr<void, closer> handle, std::filesystem::path path);

  std::unique_ptr<void, closer> handle_;
  std::filesystem::path path_;
  std::string name_;
};

}  // namespace capfront
