// sheet_tables: prints the generated part of the sheet of one component or
// block plug-in (docs/components/NAME.md), from its declaration file.
#include "plugin_library.h"
#include "sheet_tables.h"
#include "standard_output.h"
#include "tool_main.h"

#include <CLI/CLI.hpp>

#include <iostream>

// Tries the name as a component first and, when that throws plugin_error, as a block. The tables
// are built as a whole string before they are printed, so a failed first try leaves no partial
// output.
int main(int argc, char** argv) {
  CLI::App app{"sheet_tables: print the generated tables of a plug-in's sheet (docs/components/NAME.md).",
               "sheet_tables"};
  std::string name;
  std::vector<std::string> plugin_path;
  app.add_option("PLUGIN", name, "a component or block plug-in: a path, or a name looked up on the plug-in path")
      ->required();
  // One value for each use of the option, so that in "--plugin-path DIR NAME" the NAME is still
  // left for PLUGIN.
  app.add_option("--plugin-path", plugin_path, "folders to search first (colon-separated)")->allow_extra_args(false);
  if (const auto done = capfront::tools::parse_command_line(app, argc, argv)) return *done;
  try {
    const auto folders = capfront::plugin_search_folders(plugin_path);
    try {
      const auto library = capfront::circuit::component_library::open(name, folders);
      const auto declaration = capfront::circuit::load_declaration(library);
      // An instance with no settings is made only to learn which parameters the component asks
      // for.
      const capfront::circuit::component_instance unset(library, {});
      capfront::output::standard_output() << capfront::sheets::component_tables(declaration, unset.parameter_names());
    } catch (const capfront::plugin_error&) {
      // Not a component: a block, then.
      const auto block = capfront::blocks::block_plugin::open(name, folders);
      capfront::output::standard_output() << capfront::sheets::block_tables(capfront::blocks::declaration_of(*block));
    }
    return capfront::tools::output_written("sheet_tables") ? 0 : capfront::exit_user_error;
  } catch (const std::exception& e) {
    std::cerr << "sheet_tables: " << e.what() << '\n';
  }
  return capfront::exit_user_error;
}
