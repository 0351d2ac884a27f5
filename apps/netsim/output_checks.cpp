/*
 * Collects the files a run reads and the files it will write, then has check_run_files compare the
 * two lists before anything is simulated. The output names come from writes_table, several_tables
 * and file_for, so they follow the analyses in the netlist and not just the option text.
 */
#include "output_checks.h"

#include "run_files.h"

#include <algorithm>
#include <vector>

namespace capfront::netsim {
namespace {

const char* kind_of(const circuit::analysis& a) {
  // An .op would come out as "ac" too; check_run_outputs avoids that by asking writes_table first,
  // which refuses .op.
  return a.dc ? "dc" : a.tran ? "tran" : a.tf ? "tf" : a.noise ? "noise" : a.pz ? "pz" : a.sens ? "sens" : "ac";
}

std::vector<run_file> inputs_of(const circuit::netlist& n, std::span<const std::filesystem::path> folders) {
  std::vector<run_file> inputs{{n.file, "the netlist"}};
  for (const auto& f : n.included) inputs.push_back({f, "the included file"});
  // The files a component's name can stand for, found as the plug-in search
  // finds them but without loading anything yet.
  for (const auto& e : n.elements) {
    if (e.kind != 'N') continue;
    std::vector<std::filesystem::path> candidates;
    // A name with a slash is taken as a path exactly as written, with no extension added.
    // Otherwise one candidate is made per folder, and each that exists counts as an input, not
    // just the first match.
    if (e.component.find('/') != std::string::npos) {
      candidates.push_back(e.component);
    } else {
      const std::string file = e.component.ends_with(".mexa64") ? e.component : e.component + ".mexa64";
      for (const auto& folder : folders) candidates.push_back(folder / file);
    }
    for (const auto& plugin : candidates) {
      // With an error_code, exists() reports a folder it cannot look into as false where the other
      // overload would throw.
      std::error_code absent;
      if (!std::filesystem::exists(plugin, absent)) continue;
      inputs.push_back({plugin, "the plug-in of " + e.name});
      inputs.push_back({std::filesystem::path(plugin).replace_extension(".toml"), "the declaration file of " + e.name});
    }
  }
  return inputs;
}

// "NAME=file.png" or "X,Y=file.png".
void add_plot(std::vector<run_file>& outputs, const std::string& request, const char* option) {
  // The file name is what follows the first '='; a request without one adds nothing to the list.
  if (const auto eq = request.find('='); eq != std::string::npos) outputs.push_back({request.substr(eq + 1), option});
}

}  // namespace

bool writes_table(const circuit::analysis& a, std::string_view option) {
  return !a.op && !a.pz && !a.sens && (!a.tf || option == "--raw" || option == "--mat");
}

bool several_tables(const circuit::netlist& n, std::string_view option) {
  return std::count_if(n.analyses.begin(), n.analyses.end(), [&](const auto& a) { return writes_table(a, option); }) > 1;
}

std::filesystem::path file_for(const std::string& given, const std::string& kind, bool several) {
  std::filesystem::path p(given);
  // For example out.csv with kind tran gives out.tran.csv when several is true and stays out.csv
  // otherwise, while noise gives out.noise.csv in both cases.
  if (!several && kind != "noise") return p;  // the spectra go to out.noise.csv always
  const auto ext = p.extension();
  p.replace_extension();
  return p.string() + "." + kind + ext.string();
}

void check_run_outputs(const run_options& o, const circuit::netlist& n, std::span<const std::filesystem::path> folders) {
  std::vector<run_file> outputs;
  // A study writes its run table and pictures, not a table per analysis, so the two branches look
  // at different options.
  if (o.mc || !n.steps.empty()) {
    if (o.table) outputs.push_back({*o.table, "--table"});
    if (o.mat) outputs.push_back({*o.mat, "--mat"});
    for (const auto& h : o.histograms) add_plot(outputs, h, "--hist");
    for (const auto& s : o.scatters) add_plot(outputs, s, "--scatter");
  } else {
    // Whether a name carries the analysis is decided per option. With one .tran and one .tf, --raw
    // gets two tables and so out.tran.raw and out.tf.raw, but -o gets one and keeps out.csv.
    for (const auto& a : n.analyses)
      for (const auto& [given, option] : {std::pair{o.csv, "-o"}, {o.raw, "--raw"}, {o.mat, "--mat"}, {o.plot, "--plot"}})
        if (given && writes_table(a, option)) outputs.push_back({file_for(*given, kind_of(a), several_tables(n, option)), option});
    if (o.csv && !n.fourier.empty()) outputs.push_back({file_for(*o.csv, "four", true), "the .four table of -o"});
  }
  auto inputs = inputs_of(n, folders);
  tools::add_report_files(o.pictures, inputs, outputs);
  check_run_files(inputs, outputs);
}

}  // namespace capfront::netsim
