// sfun: runs signal-chain block plug-ins outside a block-diagram tool.
#include "check.h"
#include "interrupt.h"
#include "json_io.h"
#include "output_checks.h"
#include "list_blocks.h"
#include "plugin_guard.h"
#include "plugin_library.h"
#include "run_command.h"
#include "sfun_commands.h"
#include "standard_output.h"
#include "study_command_line.h"
#include "study_options.h"
#include "tool_main.h"
#include "trim.h"
#include "trim_monte_carlo.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace {

// Footer of `sfun eval --help`. It sets out the line format and exit statuses that eval_stream and
// run_eval carry out, so a change to either has to be made here as well.
constexpr const char* eval_details = R"(Each input line is {"params": [p1, p2, ...], "inputs": [u0, u1, ...]} and is
answered by one output line {"outputs": [...], "messages": [...]} or
{"error": "...", "line": N} with the block's or the host's message as it
gives it; a line answered with an error changes nothing. A parameter is an
array of numbers (class double), a string (char), true/false (logical), or
{"class": "int32", "value": [...]} for another class ("imag": [...] makes a
complex double, "size": [m, n] shapes it; "cell" and "struct" take neither).
An input is a number or [re, im] for a complex signal; numbers may also be
strings: a decimal number, "NaN", "Inf" or "-Inf". "params" may be left out
after the first line: the block keeps its parameters, and new ones go through
its parameter check (a rejected change keeps the old values). "inputs" left
out repeats the last inputs. One block instance serves the whole stream: an
output that a hit does not write keeps its previous value. Complex outputs
print as [re, im]; an input given as [re, im] on the first line makes its
port complex, and an output of inherited complexity with it. Hit n is at the
offset plus n times the sample time (at n for an inherited or continuous
one); the sample time cannot change after the first line. A summary of
printed messages goes to standard error. Exit status 0, 1 when any line was
answered by an error, 2 when the block cannot be loaded or the streams cannot
be read or written, 4 when the block crashes, aborts or calls exit (the
message names the method and the time).)";

// Covers both uses of trim: a single part, handled by run_trim, and the drawn parts of --mc,
// handled by trim_monte_carlo. The N of the code range is --max-code, while the N of --mc is the
// number of parts.
constexpr const char* trim_details = R"(For the block's parameters (--params, as in eval) and its inputs at the
operating point (--inputs, as in eval; the values of the two trim inputs are
not used), finds the trim codes 0 <= n1, n2 <= N (--max-code) that minimise
the magnitude of front_end_output: the exact optimum over the whole grid,
ties going to the smaller n1, then the smaller n2. Prints one JSON object:
{"trim_code_1": n1, "trim_code_2": n2, "front_end_output": [re, im],
"magnitude": m, "untrimmed": [re, im] (at n1 = n2 = 0), "per_step": [[re, im],
[re, im]] (the change of the output for one more step of each code)}, numbers
printed so that they read back to the same double. --plot draws log10 of the
magnitude over the grid as a heat map (PNG, by gnuplot). Only a block with
trim inputs can be trimmed.

With --mc N, each of N parts draws the parameter elements given by
--tolerance NAME=TOLERANCE (NAME a parameter.element of the block's declaration
file, TOLERANCE as tol=1% or gauss(5%, 3), optionally lot=NAME) from --seed, and
is trimmed on its own, on --jobs threads (and the ranks of mpirun). The
table (--table CSV, --mat MAT-file, else standard output) has run, the drawn
values, trim_code_1, trim_code_2, magnitude and untrimmed_magnitude; then a
line "cannot balance: K of N parts (F): ..." counts the parts whose optimum
sits on the edge of the grid (a code at 0 or at --max-code: the balance may
lie beyond the range) or, with --balance-limit M, whose trimmed magnitude
exceeds M. --summary adds the statistics of every column.

Exit status 0, 2 on an error, 3 when some Monte Carlo parts failed, 4 when the
block crashes, aborts or calls exit (the message names the method).)";

// The 64 zeros are made by initialise in info.cpp; the number here has to follow the one there.
constexpr const char* info_details = R"(The block is initialised with --params (a JSON array as in eval), or else with
as many parameters as it declares, each a vector of 64 zeros. Exit status 0,
2 on an error, 4 when the block crashes, aborts or calls exit.)";

namespace tools = capfront::tools;
using folder_list = std::vector<std::filesystem::path>;

// The JSON text of an option (null when not given).
nlohmann::json parse_option(const char* option, const std::string& text) {
  // An option that was not given arrives as empty text, which is not valid JSON and must not reach
  // the parser. Writing the word null as the option's value gives the same result as leaving it
  // out.
  if (text.empty()) return nullptr;
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Adds the option's name, because trim takes two JSON options and the library's message does
    // not say which one was at fault.
    throw std::invalid_argument(std::string(option) + " is not valid JSON: " + e.what());
  }
}

// Answers the whole of standard input with one block. Standard input is checked before the plug-in
// is opened, so an unreadable stream is reported without loading any plug-in code.
int run_eval(const std::string& plugin, const folder_list& folders) {
  if (!tools::input_readable("sfun")) return capfront::exit_user_error;
  const auto block = capfront::blocks::block_plugin::open(plugin, folders);
  const int errors = capfront::sfun::eval_stream(block, std::cin, capfront::output::standard_output(), std::cerr);
  // The reading loop in eval_stream ends in the same way at the end of the input and on a read
  // error, so the two are told apart here. A stream failure takes precedence over the 1 for lines
  // answered with an error.
  if (!tools::input_read_to_end("sfun") || !tools::output_written("sfun")) return capfront::exit_user_error;
  return errors == 0 ? 0 : 1;
}

// The plug-in is opened before the JSON is parsed, so when both are wrong the message is about the
// plug-in. Null parameters become a null pointer, which makes describe_block fall back on its rows
// of zeros.
int run_info(const std::string& plugin, const folder_list& folders, const std::string& params_text) {
  const auto block = capfront::blocks::block_plugin::open(plugin, folders);
  const auto params = parse_option("--params", params_text);
  capfront::output::standard_output() << capfront::sfun::describe_block(block, params.is_null() ? nullptr : &params);
  return tools::output_written("sfun") ? 0 : capfront::exit_user_error;
}

// Trims one part with the parameters as given. The command line requires both JSON texts, so
// neither is normally empty here.
int run_trim(const std::string& plugin, const folder_list& folders, const std::string& params_text,
             const std::string& inputs_text, int64_t max_code, const std::string& plot_file) {
  const auto block = capfront::blocks::block_plugin::open(plugin, folders);
  // The result is printed only once trim_block has returned; if it throws, standard output gets no
  // result line and main reports the error.
  capfront::output::standard_output() << capfront::sfun::trim_block(block, parse_option("--params", params_text),
                                          parse_option("--inputs", inputs_text), max_code, plot_file)
            << '\n';
  return tools::output_written("sfun") ? 0 : capfront::exit_user_error;
}

}  // namespace

// Declares all commands, parses the command line once and then dispatches. run and check leave
// before the try block, so they answer for their own errors; list, eval, info and trim share that
// block and its error message.
int main(int argc, char** argv) {
  // Installed before anything else, so that it is in place before the first plug-in is loaded.
  capfront::install_plugin_guard("sfun");
  CLI::App app{"sfun: load a level-2 S-function block plug-in and evaluate it, describe it, or run a block diagram of blocks.", "sfun"};
  app.footer("Run `sfun COMMAND --help` for the details of a command. The manual is\n"
             "sfun(1) (`man sfun`); the reference is installed under share/doc/capfront\n"
             "(docs/ in the source tree).");
  capfront::tools::add_version_flag(app);
  // Exactly one command is accepted, so at most one of the tests after parsing can hold.
  app.require_subcommand(1);
  // CLI11 keeps references to these variables and fills them during parsing, so they have to live
  // in main until then. Several commands can share them because only one command runs.
  std::vector<std::string> plugin_path;
  std::string plugin;

  auto* eval = app.add_subcommand("eval", "Evaluate a block on JSON lines read from standard input.");
  eval->footer(eval_details);
  auto* info = app.add_subcommand("info", "Print what a block declares: its parameter count, ports with widths, "
                                          "complexity and feed-through, sample time and offset, options word.");
  info->footer(info_details);
  auto* trim = app.add_subcommand("trim", "Find the trim codes that null a front end's bridge.");
  trim->footer(trim_details);
  auto* list = app.add_subcommand("list", "List the block plug-ins on the plug-in path, with their description and "
                                         "ports.");
  list->add_option("--plugin-path", plugin_path,
                   "folders to search (colon-separated), before CAPFRONT_PLUGIN_PATH and the build's plug-in folder")
      ->allow_extra_args(false);
  std::string params_text, inputs_text, plot_file;
  // Doubles as the default shown in the help, through capture_default_str.
  int64_t max_code = 255;
  // list is left out because it takes no PLUGIN; it has its own --plugin-path above.
  for (auto* command : {eval, info, trim}) {
    command->add_option("PLUGIN", plugin, "block plug-in: a path, or a name looked up on the plug-in path")->required();
    // An option bound to a vector would otherwise go on taking the words after it: in `eval
    // --plugin-path dir gain`, "gain" would be read as a second folder and PLUGIN would be
    // missing.
    command->add_option("--plugin-path", plugin_path,
                        "folders to search for a plug-in name (colon-separated), before CAPFRONT_PLUGIN_PATH and "
                        "the build's plug-in folder")
        ->allow_extra_args(false);
  }
  info->add_option("--params", params_text, "dialog parameters as a JSON array");
  trim->add_option("--params", params_text, "dialog parameters as a JSON array")->required();
  trim->add_option("--inputs", inputs_text, "the inputs at the operating point as a JSON array")->required();
  // Both ends are allowed; with 0 the grid shrinks to the single point n1 = n2 = 0.
  trim->add_option("--max-code", max_code, "the largest trim code tried for each arm")
      ->check(CLI::Range(int64_t(0), int64_t(2147483646)))
      ->capture_default_str();
  trim->add_option("--plot", plot_file, "draw the magnitude over the grid of codes as a heat map (PNG)");
  capfront::sfun::trim_monte_carlo_options mc;
  // Starts at 1 because the dispatch below takes a count above 0 as the sign that a Monte Carlo
  // was asked for.
  trim->add_option("--mc", mc.runs, "Monte Carlo: trim this many drawn parts")
      ->check(CLI::Range(std::int64_t(1), std::int64_t(1) << 40));
  capfront::tools::add_seed_option(*trim, mc.seed, "the base seed of the draws");
  capfront::tools::add_jobs_option(*trim, mc.jobs, "threads for the parts (0: every core)");
  trim->add_option("--tolerance", mc.tolerances, "NAME=TOLERANCE: a parameter element's tolerance (may repeat)");
  trim->add_option("--balance-limit", mc.balance_limit, "a part whose trimmed magnitude exceeds this cannot balance");
  trim->add_option("--table", mc.table, "write the table of parts as CSV");
  trim->add_option("--mat", mc.mat, "write the table of parts as a MAT-file");
  trim->add_flag("--summary", mc.summary, "print the statistics of every column");
  trim->add_flag("--quiet", mc.quiet, "no progress bar");
  capfront::tools::add_isolation_options(*trim, mc.isolation);
  capfront::sfun::run_options run_options;
  auto* run = capfront::sfun::add_run_command(app, run_options);
  capfront::sfun::check_options check_options;
  auto* check = capfront::sfun::add_check_command(app, check_options);
  // A value means that parsing alone has settled the outcome, and it becomes the exit status; no
  // command runs.
  if (const auto done = capfront::tools::parse_command_line(app, argc, argv)) return *done;
  // A CLI11 command converts to true when it was named on the command line.
  if (*run) return capfront::sfun::run_model(run_options);
  if (*check) {
    capfront::interrupt::install("sfun check");  // its picture is a file too
    return capfront::sfun::check_model(check_options);
  }
  if (*trim) capfront::interrupt::install("sfun trim");  // its table and heat map are files too

  try {
    // Worked out inside the try block, so that an exception from it is reported like those of the
    // commands.
    const auto folders = capfront::plugin_search_folders(plugin_path);
    if (*list) {
      capfront::output::standard_output() << capfront::sfun::list_blocks(folders);
      return tools::output_written("sfun") ? 0 : capfront::exit_user_error;
    }
    if (*eval) return run_eval(plugin, folders);
    if (*info) return run_info(plugin, folders, params_text);
    // Comes ahead of both kinds of trim, so that an output it rejects is reported before any part
    // is computed.
    if (*trim)
      capfront::sfun::check_trim_outputs(*capfront::blocks::block_plugin::open(plugin, folders), plot_file, mc.table, mc.mat);
    if (*trim && mc.runs > 0) {
      // --max-code is bound to the local variable that the single trim also uses, so the Monte
      // Carlo options receive it only here.
      mc.max_code = max_code;
      return capfront::sfun::trim_monte_carlo(capfront::blocks::block_plugin::open(plugin, folders),
                                              parse_option("--params", params_text),
                                              parse_option("--inputs", inputs_text), mc);
    }
    // Reached only without --mc. These options would have no effect on a single trim, so giving
    // one is an error rather than being ignored.
    if (*trim && (!mc.tolerances.empty() || !mc.table.empty() || !mc.mat.empty() || mc.balance_limit ||
                  mc.isolation.isolate))
      throw std::invalid_argument(
          "--tolerance, --table, --mat, --balance-limit and --isolate belong to a Monte Carlo: give --mc N");
    if (*trim) return run_trim(plugin, folders, params_text, inputs_text, max_code, plot_file);
  } catch (const std::exception& e) {
    // Errors from opening the plug-in, from the JSON options and from the work itself all end here
    // as one line on standard error.
    std::cerr << "sfun: " << e.what() << '\n';
  }
  // Each of the four commands returns inside the try block, so this is reached only after a caught
  // exception.
  return capfront::exit_user_error;
}
