/*
 * Walks a built model's nodes for plug-in blocks and lists their files between the model file and
 * the files noted while the model was read.
 */
#include "model_inputs.h"

#include "plugin_node.h"

namespace capfront::blocks {

std::vector<run_file> model_inputs(const toml_file& file, const model& built) {
  std::vector<run_file> inputs{{file.path(), "the model"}};
  for (const auto& node : built.nodes)
    if (const auto* p = dynamic_cast<const plugin_node*>(node.get())) {
      const auto& plugin = p->instance().plugin().path();
      inputs.push_back({plugin, "the plug-in of block '" + p->name() + "'"});
      // The path is derived from the plug-in's own: amp.dll gives amp.toml in the same folder.
      inputs.push_back({std::filesystem::path(plugin).replace_extension(".toml"),
                        "the declaration file of block '" + p->name() + "'"});
    }
  inputs.insert(inputs.end(), built.read_files.begin(), built.read_files.end());
  return inputs;
}

}  // namespace capfront::blocks
