/*
 * Carries the picture options of a run command from the command line to the plots and the report.
 * CLI11 fills the picture_options given to add_picture_options while it parses, so that object
 * must outlive the parse, and the other functions read it afterwards. An empty field means the
 * option was not given, and each function then leaves its part out.
 */
#include "picture_options.h"

#include <CLI/CLI.hpp>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace capfront::tools {

void add_picture_options(CLI::App& command, picture_options& o) {
  command.add_option("--x", o.x, "plot against this signal (or a part: NAME.re .im .mag .phase) instead of time");
  command.add_option("--window", o.window, "T1:T2, plot only this span of time (or of the swept value)");
  command.add_option("--report", o.report,
                     "write one self-contained HTML page of the run: its text, summary, measurements, zoomable "
                     "plots, run table and pictures");
  command.add_option("--diagram", o.diagram, "an SVG or PNG picture of the circuit or diagram to show in the report");
}

std::vector<std::string> signal_list(const std::vector<std::string>& given) {
  std::vector<std::string> out;
  for (const auto& word : given)
    for (std::size_t at = 0; at <= word.size();) {
      // Without a further separator `end` is the word's length, so `at` then passes it and the
      // loop stops. "a, b" gives "a" at 0, nothing at 2 where the space follows the comma, and "b"
      // at 3.
      const auto end = std::min(word.find_first_of(", ", at), word.size());
      if (end > at) out.push_back(word.substr(at, end - at));
      at = end + 1;
    }
  return out;
}

output::plot_options plot_options_of(const std::vector<std::string>& signals, const picture_options& o,
                                     const number_reader& number) {
  output::plot_options p;
  p.signals = signal_list(signals);
  p.x_signal = o.x;
  if (!o.window.empty()) {
    const auto colon = o.window.find(':');
    std::optional<double> from, to;
    if (colon != std::string::npos) {
      from = number(std::string_view(o.window).substr(0, colon));
      to = number(std::string_view(o.window).substr(colon + 1));
    }
    // A missing colon leaves both ends empty and so ends here too. The negated comparison also
    // refuses equal ends and a NaN, which `*from >= *to` would let through.
    if (!from || !to || !(*from < *to))
      throw std::invalid_argument("--window wants T1:T2 with T1 below T2, not '" + o.window + "'");
    p.window = std::pair{*from, *to};
  }
  return p;
}

std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string link_from(const fs::path& page, const std::string& target) {
  if (target.empty()) return {};
  std::error_code ec;
  // Relative to the page's folder, not the working directory: page out/run.html and target
  // out/c.svg give "c.svg".
  const auto relative = fs::proximate(fs::absolute(target, ec), fs::absolute(page, ec).parent_path(), ec);
  return ec ? target : relative.generic_string();
}

void add_report_files(const picture_options& o, std::vector<run_file>& inputs, std::vector<run_file>& outputs) {
  if (!o.diagram.empty()) inputs.push_back({o.diagram, "the picture of --diagram"});
  if (!o.report.empty()) outputs.push_back({o.report, "--report"});
}

void add_diagram(output::report& report, const picture_options& o) {
  // Put at the front, so the diagram comes before pictures already in the report.
  if (!o.diagram.empty()) report.pictures.insert(report.pictures.begin(), {"diagram", o.diagram});
}

}  // namespace capfront::tools
