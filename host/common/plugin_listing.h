// The plug-ins a bare name could reach: every file of one family on the
// plug-in path, for the tools' `list` commands.
#pragma once

#include "plugin_file.h"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace capfront {

struct found_plugin {
  std::string name;             // file name without the extension
  std::filesystem::path path;   // the first file of that name on the path
};

// The plug-ins of `family` in `folders`, by name: the first of a name in
// folder order (the one a bare name opens), files of another family or no
// plug-in at all passed over. Reads the files, never maps or runs them.
std::vector<found_plugin> plugins_on_path(std::span<const std::filesystem::path> folders, const plugin_family& family);

}  // namespace capfront
