// A netlist or a block model file (one with a [model] table) read, run for a
// short while and its results written as CSV, rawfile and MAT-file to a
// private folder, so that the engines and the writers see what the readers
// let through. The runs are kept short: a transient or a DC or AC sweep of
// at most a few hundred rows (its stop time cut back), a capped number of
// integrator steps, at most 64 unknowns; a block diagram of at most a few
// thousand instants. What is written must read back: every number of the
// CSV to the same double, the rawfile's point count and the MAT-file's x
// vector to the table's, and no temporary file may be left beside them.
#include "block_graph.h"
#include "circuit.h"
#include "component_cache.h"
#include "declaration.h"
#include "fuzz_support.h"
#include "model_file.h"
#include "netlist.h"
#include "plugin_library.h"
#include "scheduler.h"
#include "simulation.h"
#include "table_writers.h"

#include <matio.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using capfront::fuzz::property_failed;

constexpr double max_rows = 256;        // of a transient, a DC or an AC sweep
constexpr long max_steps = 4000;        // integrator steps of one transient
constexpr int max_unknowns = 64;
constexpr double max_instants = 4096;   // of a block diagram, at its fastest rate
constexpr long max_progress_calls = 8;  // a diagram reports every 1024 instants

const fs::path folders[] = {CAPFRONT_BUILD_PLUGIN_DIR};
capfront::circuit::component_cache components;
// Held open for the whole run: libFuzzer counts coverage in the plug-ins'
// own memory, which must stay mapped when a model lets its blocks go.
std::vector<std::shared_ptr<const capfront::blocks::block_plugin>> block_plugins;
fs::path top_file, outputs;

// Thrown from a progress report to end a run at its cap: not a finding.
struct long_enough {};

// Cuts a sweep or transient back to at most max_rows rows.
void shorten(capfront::circuit::netlist& n) {
  for (auto& a : n.analyses) {
    if (auto& t = a.tran; t && t->tstep > 0 && (t->tstop - t->tstart) / t->tstep > max_rows)
      t->tstop = t->tstart + max_rows * t->tstep;
    if (auto& d = a.dc; d && d->step != 0 && (d->stop - d->start) / d->step > max_rows)
      d->stop = d->start + max_rows * d->step;
    if (auto& s = a.ac; s && s->points > 0 && s->fstart > 0) {
      using spacing = capfront::circuit::ac_analysis::spacing;
      if (s->kind == spacing::lin) s->points = std::min(s->points, int(max_rows));
      const double per = s->kind == spacing::dec ? 10.0 : 2.0;
      if (s->kind != spacing::lin && std::log(s->fstop / s->fstart) / std::log(per) * s->points > max_rows)
        s->fstop = s->fstart * std::pow(per, max_rows / s->points);
    }
  }
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b)); }

// The last rows of the CSV are the table's numbers, each to the same double.
void check_csv(const capfront::output::signal_table& table, const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream text(read_all(file));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  if (lines.size() < table.rows() + 1)
    property_failed(file.string() + " has " + std::to_string(lines.size()) + " lines for " +
                    std::to_string(table.rows()) + " rows");
  for (std::size_t row = 0; row < table.rows(); ++row) {
    std::vector<double> expected{table.x[row]};
    for (const auto& s : table.signals) {
      expected.push_back(s.re[row]);
      if (s.complex) expected.push_back(s.im[row]);
    }
    const std::string& line = lines[lines.size() - table.rows() + row];
    const char* at = line.c_str();
    for (std::size_t k = 0; k < expected.size(); ++k) {
      char* end = nullptr;
      const double read = std::strtod(at, &end);
      if (end == at || !same(read, expected[k]))
        property_failed("row " + std::to_string(row + 1) + " column " + std::to_string(k + 1) + " of " +
                        file.string() + " does not read back: '" + line + "'");
      at = *end == ',' ? end + 1 : end;
    }
  }
}

void check_raw(const capfront::output::signal_table& table, const fs::path& file) {
  const std::string text = read_all(file);
  if (text.find("No. Points: " + std::to_string(table.rows()) + "\n") == std::string::npos)
    property_failed(file.string() + " does not give " + std::to_string(table.rows()) + " points");
}

void check_mat(const capfront::output::signal_table& table, const fs::path& file, const char* x_variable) {
  mat_t* mat = Mat_Open(file.c_str(), MAT_ACC_RDONLY);
  if (!mat) property_failed("cannot open " + file.string());
  matvar_t* x = Mat_VarRead(mat, x_variable);
  const bool fits = x && x->class_type == MAT_C_DOUBLE && !x->isComplex && x->rank == 2 &&
                    x->dims[0] * x->dims[1] == table.rows() &&
                    std::equal(table.x.begin(), table.x.end(), static_cast<const double*>(x->data), same);
  Mat_VarFree(x);
  Mat_Close(mat);
  if (!fits) property_failed(file.string() + ": '" + x_variable + "' is not the table's x column");
}

// Writes the table three ways and reads each back; nothing else may stay.
void write_and_check(const capfront::output::signal_table& table, const std::string& plotname, const char* x_variable) {
  fs::remove_all(outputs);
  fs::create_directories(outputs);
  const fs::path csv = outputs / "out.csv", raw = outputs / "out.raw", mat = outputs / "out.mat";
  try {
    capfront::output::write_csv(table, csv);
    capfront::output::write_raw(table, raw, plotname);
    capfront::output::write_mat(table, mat, {x_variable});
  } catch (const capfront::output::output_error& e) {
    property_failed(std::string("a table that cannot be written: ") + e.what());
  }
  check_csv(table, csv);
  check_raw(table, raw);
  check_mat(table, mat, x_variable);
  for (const auto& entry : fs::directory_iterator(outputs))
    if (entry.path() != csv && entry.path() != raw && entry.path() != mat)
      property_failed("the writers left " + entry.path().string() + " behind");
}

void run_netlist(const std::string& text) {
  using namespace capfront::circuit;
  if (capfront::fuzz::netlist_may_leave_the_folder(text)) return;
  try {
    netlist n = parse_netlist(text, top_file);
    for (const auto& e : n.elements)
      if (e.component.find('/') != std::string::npos) return;
    shorten(n);
    const auto c = elaborate(n, folders, components);
    if (c->size() > max_unknowns) return;
    long steps = 0;
    const progress_hooks progress{{}, [&](double) {
                                    if (++steps > max_steps) throw long_enough{};
                                  },
                                  {}};
    const auto result = simulate(n, *c, progress);
    (void)measure_cards(n, result);
    for (const auto& r : result.results)
      write_and_check(outputs_of(r), r.plotname, r.kind == "ac" ? "f" : r.kind == "dc" ? "x" : "t");
  } catch (const netlist_error&) {
  } catch (const circuit_error&) {
  } catch (const capfront::plugin_error&) {
  } catch (const declaration_error&) {
  } catch (const long_enough&) {
  }
}

void run_model(std::string_view text) {
  using namespace capfront::blocks;
  if (capfront::fuzz::model_may_leave_the_folder(text)) return;
  const auto file = capfront::fuzz::write_private_file("model.toml", text);
  model m;
  block_schedule s;
  try {
    m = read_model(file, folders);
    s = plan_schedule(m);
  } catch (const std::exception&) {
    return;  // the model_file target checks the refusals
  }
  double fastest = INFINITY;
  for (const auto& r : s.rates) fastest = std::min(fastest, r.period);
  if (std::isfinite(fastest)) m.stop_time = std::min(m.stop_time, fastest * max_instants);
  long reports = 0;
  try {
    const auto result = run_diagram(m, s, [&](double) {
      if (++reports > max_progress_calls) throw long_enough{};
    });
    write_and_check(result.table, "Transient Analysis", "t");
  } catch (const run_error&) {
  } catch (const long_enough&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const char* name : {"Arbolin", "Brevane", "Cattrel"})
    block_plugins.push_back(capfront::blocks::block_plugin::open(name, folders));
  capfront::fuzz::write_private_file("samples.csv", "time,value\n0,0\n1e-3,1\n2e-3,-1\n");
  capfront::fuzz::write_netlist_includes();
  top_file = capfront::fuzz::private_folder() / "top.cir";
  outputs = capfront::fuzz::private_folder() / "outputs";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find("[model]") != std::string::npos)
    run_model(text);
  else
    run_netlist(text);
  return 0;
}
