/*
 * Builds the plug-in listing by handing the shared list_plugins a callback that fills in each
 * entry from the declaration file beside the plug-in.
 */
#include "list_blocks.h"

#include "block_declaration.h"
#include "plugin_list.h"

namespace capfront::sfun {
namespace {

std::vector<std::string> port_names(const std::vector<blocks::port_declaration>& ports) {
  std::vector<std::string> names;
  for (const auto& port : ports) names.push_back(port.name);
  return names;
}

}  // namespace

std::string list_blocks(std::span<const std::filesystem::path> folders) {
  return tools::list_plugins(folders, block_plugins, "Block plug-ins on the plug-in path:",
                             [](const std::filesystem::path& plugin, tools::plugin_entry& entry) {
                               // replace_extension changes the path in place, so it works on a
                               // copy; `plugin` is const. For "gain.so" the declaration read is
                               // "gain.toml".
                               auto file = plugin;
                               const auto d = blocks::read_block_declaration(file.replace_extension(".toml"));
                               entry.description = d.description;
                               entry.ports.push_back({"inputs", port_names(d.inputs)});
                               entry.ports.push_back({"outputs", port_names(d.outputs)});
                             });
}

}  // namespace capfront::sfun
