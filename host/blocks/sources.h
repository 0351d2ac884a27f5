// Sources: blocks without inputs that give one output "out" as a function
// of time. constant, step, ramp, sine, pulse, a table read from a CSV file
// (linear interpolation or hold), and an expression of t.
#pragma once

#include "configurable_node.h"

#include <filesystem>
#include <memory>

namespace capfront::blocks {

class message_summary;

// The source of type `type` from its table in the model file, or null when
// `type` is no source. Fails at the place of a wrong or missing setting.
// What goes wrong during the run (an expression that is not finite) is
// reported to `messages`.
std::unique_ptr<configurable_node> make_source(const toml_file& file, const std::string& name, const std::string& type,
                                               const toml::table& table, message_summary& messages);

// The CSV file a table source's "file" names, relative to the model's folder.
std::filesystem::path table_path(const toml_file& file, const toml::table& table);

}  // namespace capfront::blocks
