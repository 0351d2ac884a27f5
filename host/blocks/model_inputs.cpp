#include "model_inputs.h"

#include "plugin_node.h"
#include "sources.h"

namespace capfront::blocks {

std::vector<run_file> model_inputs(const toml_file& file, const model& built) {
  std::vector<run_file> inputs{{file.path(), "the model"}};
  for (const auto& node : built.nodes)
    if (const auto* p = dynamic_cast<const plugin_node*>(node.get())) {
      const auto& plugin = p->instance().plugin().path();
      inputs.push_back({plugin, "the plug-in of block '" + p->name() + "'"});
      inputs.push_back({std::filesystem::path(plugin).replace_extension(".toml"),
                        "the declaration file of block '" + p->name() + "'"});
    }
  if (const auto* blocks = file.root()["blocks"].as_table())
    for (const auto& [name, value] : *blocks)
      if (const auto* t = value.as_table(); t && t->get("file") && (*t)["type"].value<std::string>() == "table")
        inputs.push_back({table_path(file, *t), "the table of block '" + std::string(name.str()) + "'"});
  return inputs;
}

}  // namespace capfront::blocks
