/*
 * Lists the files a command reads and those it would write, each with the option or model key that
 * named it, and hands both lists to check_run_files. One function does so for a model run or
 * study, the other for a plug-in.
 */
#include "output_checks.h"

#include "model_inputs.h"

#include <optional>
#include <vector>

namespace capfront::sfun {
namespace {

// The command line's file, else the model's default.
void add_output(std::vector<run_file>& outputs, const std::string& given, const char* option,
                const std::optional<std::filesystem::path>& from_model, const char* key) {
  if (!given.empty())
    outputs.push_back({given, option});
  else if (from_model)
    outputs.push_back({*from_model, std::string("the model's '") + key + "'"});
}

// The file of "NAME=FILE.png" or "X,Y=FILE.png".
void add_plot(std::vector<run_file>& outputs, const std::string& request, const char* option) {
  // Splits at the first '=', so "X=a=b.png" gives "a=b.png". A request without one adds no file.
  if (const auto eq = request.find('='); eq != std::string::npos) outputs.push_back({request.substr(eq + 1), option});
}

}  // namespace

void check_run_outputs(const run_options& o, const blocks::toml_file& text, const blocks::model& model, bool many) {
  std::vector<run_file> outputs;
  // The model's csv, mat and plot defaults belong to a single run and are left out for many.
  if (many) {
    if (!o.table.empty()) outputs.push_back({o.table, "--table"});
    if (!o.mat.empty()) outputs.push_back({o.mat, "--mat"});
    for (const auto& h : o.histograms) add_plot(outputs, h, "--hist");
    for (const auto& s : o.scatters) add_plot(outputs, s, "--scatter");
  } else {
    add_output(outputs, o.csv, "-o", model.outputs.csv, "csv");
    add_output(outputs, o.mat, "--mat", model.outputs.mat, "mat");
    add_output(outputs, o.plot, "--plot", model.outputs.plot, "plot");
  }
  auto inputs = blocks::model_inputs(text, model);
  // May extend both lists, so it must run before the check.
  tools::add_report_files(o.pictures, inputs, outputs);
  check_run_files(inputs, outputs);
}

void check_trim_outputs(const blocks::block_plugin& plugin, const std::string& plot, const std::string& table,
                        const std::string& mat) {
  // The declaration file is found by extension: gain.so goes with gain.toml.
  const std::vector<run_file> inputs{
      {plugin.path(), "the plug-in"},
      {std::filesystem::path(plugin.path()).replace_extension(".toml"), "the plug-in's declaration file"}};
  std::vector<run_file> outputs;
  for (const auto& [file, option] : {std::pair{plot, "--plot"}, {table, "--table"}, {mat, "--mat"}})
    if (!file.empty()) outputs.push_back({file, option});
  check_run_files(inputs, outputs);
}

}  // namespace capfront::sfun
