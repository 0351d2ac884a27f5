// One plug-in as the tools' `list` commands print it: its name and kind, a
// one-line description, then its ports or terminals, wrapped to 80 columns.
#pragma once

#include "plugin_file.h"

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace capfront::tools {

struct plugin_entry {
  std::string name;
  std::string kind;         // "block", "component"
  std::string description;  // from the declaration file, or why it cannot be read
  std::vector<std::pair<std::string, std::vector<std::string>>> ports;  // ("terminals", {"p1", "n1"})
};

// "  Galdry  component\n      resistor ...\n      terminals: p1 n1\n"
std::string format_plugin_entry(const plugin_entry& entry);

// `heading`, then every plug-in of `family` in `folders` (the first of each
// name) as `describe` fills its entry from the plug-in file; what it throws
// is shown in place of the description, and the listing goes on.
using describe_plugin = std::function<void(const std::filesystem::path& plugin, plugin_entry& entry)>;
std::string list_plugins(std::span<const std::filesystem::path> folders, const plugin_family& family,
                         const std::string& heading, const describe_plugin& describe);

}  // namespace capfront::tools
