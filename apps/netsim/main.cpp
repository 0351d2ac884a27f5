// netsim: circuits of component plug-ins. `inspect` shows what one component
// declares and computes for given parameters, inputs and mode flags.
#include "inspect.h"
#include "list_components.h"
#include "plugin_guard.h"
#include "run.h"
#include "standard_output.h"
#include "tool_main.h"

#include <CLI/CLI.hpp>

#include <iostream>

// Sets up the plug-in guard, declares the three subcommands, parses, then dispatches: run first,
// then inspect --builtin, then list, and what is left is inspect on a component. Failures in the
// last three are thrown as exceptions and end at the bottom as one line on standard error with
// exit_user_error.
int main(int argc, char** argv) {
  capfront::install_plugin_guard("netsim");
  CLI::App app{"netsim: load circuit component plug-ins, show the equations they state, and simulate netlists.",
               "netsim"};
  app.footer("Run `netsim COMMAND --help` for the details of a command. The manual is\n"
             "netsim(1) (`man netsim`); the reference is installed under share/doc/capfront\n"
             "(docs/ in the source tree).");
  capfront::tools::add_version_flag(app);
  // Exactly one subcommand is required, so once run and list have been ruled out below, the
  // remaining code can take inspect as given.
  app.require_subcommand(1);

  // CLI11 keeps references to these variables and writes to them during the parse, so they have to
  // live in main's scope. plugin_path is bound by both inspect and list, which works because one
  // command line holds just one of them.
  std::string component;
  std::vector<std::string> assignments;
  std::vector<std::string> plugin_path;
  std::string inputs;
  std::string modes;
  auto* inspect = app.add_subcommand("inspect", "Declare, set up and evaluate one component, and print it as one JSON "
                                               "object: inspect COMPONENT [NAME=VALUE ...]");
  inspect->footer(R"(The component's builder declares its equation group; its setup function gets
the parameters NAME=VALUE (a parameter not given reads as 0.0; a name the
component does not ask for is an error that lists its parameters); then every
method is called once and cleanup last. The object printed has:
  component   the plug-in's name
  inputs      the group's input variables, in input order (input 0 is time)
  parameters  [name, value] pairs in record order, the values as stored
  equations   for each: "differential" input indices, "constant" (the
              parameter method's coefficients, where it has one), "slots"
              (method slot number -> output array)
  group       group slot number -> {"size": n, "value": [...]}
  units       the unit each parameter is read in (from the declaration file)
  declared    per parameter, what the declaration file says of it: unit,
              default, range, description
  terminals   the nodes a netlist element gives, in order; a control
              voltage adds two (vT+, vT-)
Doubles print so that they read back to the same double (-0.0 for negative
zero; NaN and the infinities as the strings "NaN", "Inf", "-Inf"); Boolean
bytes and 32-bit mode flags print as integers.

Inputs are 0.0 unless --inputs gives one value per input. The group methods
are evaluated first; the equation methods then see the mode flags that group
slot 1 produced from those inputs, unless --modes gives the flags to use
instead (one per entry of group slot 1; a component without mode flags takes
none). A number is a decimal number (an optional minus sign, digits with an
optional point and fraction, an optional exponent) or exactly NaN, Inf or
-Inf; a value below the smallest subnormal reads as zero, one beyond the
largest double is an error. Write a list that starts with a minus sign as
--inputs=-1,2. Exit status 0 on success, 2 on an error, 4 when the component
crashes, aborts or calls exit (the message names the method and its slot).)");
  std::string builtin;
  // Not marked required, because --builtin can stand in for it; the callback below enforces the
  // choice between the two.
  inspect->add_option("COMPONENT", component, "component plug-in: a path, or a name looked up on the plug-in path");
  inspect->add_option("--builtin", builtin,
                      "print a built-in device's parameter tables instead: TYPE a .model type (D) or an element "
                      "letter (R, C, L, K, V, I, E, F, G, H, B); each row has its name, default, unit, description "
                      "and range (min, max, and whether each end is included)");
  // Runs once inspect's own arguments are parsed, so the other subcommands never meet this rule.
  // The comparison is true in both bad cases: with neither given both strings are empty, with both
  // given neither is, and either way the two tests agree. Throwing a CLI11 error makes it a
  // command-line error like those CLI11 finds itself.
  inspect->parse_complete_callback([&] {
    if (component.empty() == builtin.empty())
      throw CLI::ValidationError(component.empty() ? "COMPONENT is required (or --builtin TYPE)"
                                                   : "give a COMPONENT or --builtin TYPE, not both");
  });
  inspect->add_option("NAME=VALUE", assignments, "component parameters, such as R=50 or L1=2.5");
  inspect->add_option("--inputs", inputs, "input values v0,v1,... in input order, one per input");
  inspect->add_option("--modes", modes, "mode flags f0,f1,... for the equation methods (32-bit integers)");
  // allow_extra_args(false) limits the option to one value per use. Without it, `inspect
  // --plugin-path DIR Galdry R=50` would take Galdry and R=50 as further folders and leave
  // COMPONENT empty.
  inspect->add_option("--plugin-path", plugin_path,
                      "folders to search for a component name (colon-separated), before CAPFRONT_PLUGIN_PATH and "
                      "the build's plug-in folder")
      ->allow_extra_args(false);
  auto* list = app.add_subcommand("list", "List the component plug-ins on the plug-in path (with their description "
                                         "and netlist node order) and the built-in devices.");
  list->add_option("--plugin-path", plugin_path,
                   "folders to search (colon-separated), before CAPFRONT_PLUGIN_PATH and the build's plug-in folder")
      ->allow_extra_args(false);
  capfront::netsim::run_options run_options;
  auto* run = capfront::netsim::add_run_command(app, run_options);
  // A value here means the parse has already settled the exit status, so nothing is dispatched.
  if (const auto done = capfront::tools::parse_command_line(app, argc, argv)) return *done;
  // Stands outside the try block because run catches the exceptions of its own work and picks
  // among several exit statuses, where the handler below knows just one.
  if (*run) return capfront::netsim::run(run_options);

  try {
    // Comes before the folder search and the library, since a built-in device needs neither.
    if (inspect->count("--builtin")) {
      capfront::output::standard_output() << capfront::dump_json(capfront::netsim::inspect_builtin(builtin)) << '\n';
      // Success is decided after the write: the status is 0 only if output_written confirms that
      // standard output took the text.
      return capfront::tools::output_written("netsim") ? 0 : capfront::exit_user_error;
    }
    const auto folders = capfront::plugin_search_folders(plugin_path);
    if (*list) {
      capfront::output::standard_output() << capfront::netsim::list_components(folders);
      return capfront::tools::output_written("netsim") ? 0 : capfront::exit_user_error;
    }
    const auto library = capfront::circuit::component_library::open(component, folders);
    // count() tells an option that was given from one that was not, which the strings alone could
    // not. A nullopt selects the defaults in inspect: 0.0 for the inputs, and for the modes the
    // flags that group slot 1 produced.
    const auto result = capfront::netsim::inspect(
        library, assignments, inspect->count("--inputs") ? std::optional<std::string>(inputs) : std::nullopt,
        inspect->count("--modes") ? std::optional<std::string>(modes) : std::nullopt);
    capfront::output::standard_output() << capfront::dump_json(result) << '\n';
    return capfront::tools::output_written("netsim") ? 0 : capfront::exit_user_error;
  } catch (const std::exception& e) {
    // Falls through to the final return, so an exception from loading, evaluating or printing ends
    // with the same status as output that could not be written.
    std::cerr << "netsim: " << e.what() << '\n';
  }
  return capfront::exit_user_error;
}
