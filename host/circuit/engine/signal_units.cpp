/*
 * Gives a finished set of columns their units and adds switching events to the table as marks. A
 * signal's unit follows from its probe: the AC form decides first, then the kind of unknown it
 * reads. Signals and probes are matched by position, so both must be in the same order.
 */
#include "signal_units.h"

#include "ascii_case.h"
#include <algorithm>
#include <cctype>

namespace capfront::circuit {
namespace {

// An element variable "n1.i11": the unit its component declares, or ""
// where the declaration file gives none.
std::string variable_unit(const circuit& c, const std::string& name) {
  // "n1.i11" splits into instance "n1" and variable "i11"; the declared name is lowered before
  // comparing.
  const auto dot = name.find('.');
  for (const auto& b : c.components)
    if (b.name == name.substr(0, dot))
      for (const auto& [variable, unit] : b.units)
        if (lower_case(variable) == name.substr(dot + 1)) return unit;
  return "";
}

std::string unit_of(const circuit& c, const probe& p) {
  if (p.ac_form == 'p') return "rad";
  if (p.ac_form == 'd') return "dB";
  // A probe such as v(0,a) has ground as plus, so minus supplies the unit.
  const int k = p.plus >= 0 ? p.plus : p.minus;
  if (k < 0) return "V";  // v(0): ground against itself
  const auto& u = c.unknowns[static_cast<std::size_t>(k)];
  switch (u.what) {
    case unknown::kind::node_voltage: return "V";
    case unknown::kind::branch_current: return "A";
    case unknown::kind::element_variable: return variable_unit(c, u.name);
  }
  return "";
}

}  // namespace

void label_units(output::signal_table& table, const circuit& c, const std::vector<probe>& probes) {
  for (std::size_t k = 0; k < probes.size() && k < table.signals.size(); ++k) {
    std::string unit = unit_of(c, probes[k]);
    table.signals[k].unit.swap(unit);
  }
  // Order matters: the fixed names are tested before the "r" prefix, so a source lookup happens
  // only for what is left, and a name that lookup misses counts as a current.
  std::string x_unit = table.x_name == "time"      ? "s"
                       : table.x_name == "frequency" ? "Hz"
                       : table.x_name == "point"     ? ""
                       : table.x_name == "temp"      ? "°C"
                       : table.x_name.starts_with("r") ? "ohm"
                       : c.source(table.x_name)      ? "V"
                                                     : "A";
  table.x_unit.swap(x_unit);
}

void mark_events(output::signal_table& table, std::span<const switching_event> events) {
  if (table.rows() == 0) return;
  for (const auto& e : events) {
    if (e.t < table.x.front()) continue;  // before tstart: no rows to mark
    std::string label = describe(e, ": ");
    if (label.empty()) label = "switching event";
    // Only the last mark is compared, so events of one instant merge when they arrive one after
    // another with exactly equal times.
    if (!table.marks.empty() && table.marks.back().x == e.t)
      table.marks.back().label += ", " + label;
    else
      table.marks.push_back({e.t, std::move(label)});
  }
}

}  // namespace capfront::circuit
