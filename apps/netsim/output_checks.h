// The outputs of one `netsim run`, checked before it runs: none may replace
// the netlist, a file it includes or a component plug-in, nor another
// output.
#pragma once

#include "netlist.h"
#include "run.h"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace capfront::netsim {

// Whether analysis `a` writes a table to `option` (-o, --raw, --mat,
// --plot): all but .op, which prints its values, and .tf, which prints its
// three and writes them only as the one point of a rawfile or MAT-file.
bool writes_table(const circuit::analysis& a, std::string_view option);
// Whether more than one analysis does: their files then carry the analysis.
bool several_tables(const circuit::netlist& n, std::string_view option);

// The file an output option names for one analysis: with several analyses
// that write tables, the analysis goes before the extension (out.tran.csv).
std::filesystem::path file_for(const std::string& given, const std::string& kind, bool several);

// Throws std::invalid_argument naming the output and the file it would
// replace.
void check_run_outputs(const run_options& options, const circuit::netlist& netlist,
                       std::span<const std::filesystem::path> plugin_folders);

}  // namespace capfront::netsim
