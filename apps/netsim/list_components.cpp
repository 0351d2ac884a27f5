/*
 * Builds the text of the list command in two parts: the plug-ins that list_plugins finds in the
 * folders, filled in through a callback, then one line of built-in element letters.
 */
#include "list_components.h"

#include "declaration.h"
#include "netlist.h"
#include "plugin_list.h"

namespace capfront::netsim {

std::string list_components(std::span<const std::filesystem::path> folders) {
  std::string text = tools::list_plugins(folders, component_plugins, "Component plug-ins on the plug-in path:",
                                         [](const std::filesystem::path& plugin, tools::plugin_entry& entry) {
                                           // Description and node order both come from the
                                           // declaration file, so this callback makes no call into
                                           // the plug-in.
                                           const auto d = circuit::read_declaration(circuit::declaration_file_of(plugin));
                                           entry.description = d.description;
                                           entry.ports.push_back({"nodes", circuit::netlist_nodes(d)});
                                         });
  // The reader's own elements carry no declaration file: their cards are
  // described in the netlist reference.
  text += "Built-in devices, by first letter (see docs/reference/netlist.md):\n ";
  for (const char letter : circuit::builtin_element_letters()) text += std::string(" ") + letter;
  return text + "\n";
}

}  // namespace capfront::netsim
