// The options both tools share for their pictures: what to plot against,
// which window, and the HTML report with an optional diagram.
#pragma once

#include "html_report.h"
#include "run_files.h"
#include "table_writers.h"

#include "cli_forward.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace capfront::tools {

struct picture_options {
  std::string x;        // --x SIGNAL
  std::string window;   // --window T1:T2
  std::string report;   // --report FILE.html
  std::string diagram;  // --diagram FILE.svg|FILE.png, shown in the report
};

// Declares --x, --window, --report and --diagram on a run command.
void add_picture_options(CLI::App& command, picture_options& options);

// --signals as given: a comma list, or several words, or both.
std::vector<std::string> signal_list(const std::vector<std::string>& given);

// The plot options of --signals, --x and --window, the window's numbers
// read by the tool's own grammar; throws std::invalid_argument for a window
// that is not T1:T2.
using number_reader = std::function<std::optional<double>(std::string_view)>;
output::plot_options plot_options_of(const std::vector<std::string>& signals, const picture_options& options,
                                     const number_reader& number);

// A file's text for the report (empty when it cannot be read).
std::string text_of(const std::filesystem::path& file);

// `target` as a link from a page written to `page` (relative when both are
// relative to the same folder), or empty when there is no target.
std::string link_from(const std::filesystem::path& page, const std::string& target);

// The report of --report among a run's outputs, and the picture of
// --diagram it shows among the run's inputs.
void add_report_files(const picture_options& options, std::vector<run_file>& inputs, std::vector<run_file>& outputs);

// The diagram picture of --diagram, if given.
void add_diagram(output::report& report, const picture_options& options);

}  // namespace capfront::tools
