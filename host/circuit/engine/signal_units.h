// What a run's output columns are, for plots and reports: the unit of each
// (node voltages V, currents A, element variables as their component's
// declaration file says, AC phase in degrees and decibels as dB), the unit
// of the x column, and the switching events of a transient as marks.
#pragma once

#include "circuit.h"
#include "events.h"
#include "probes.h"
#include "signal_table.h"

#include <span>
#include <vector>

namespace capfront::circuit {

// Sets the unit of every signal (one per probe) and of x, which the table's
// x_name says: "time" (s), "frequency" (Hz), "point" (an operating point)
// or the swept source of a .dc (V for a voltage source, A for a current one).
void label_units(output::signal_table& table, const circuit& c, const std::vector<probe>& probes);

// Each instant of a transient's switching events from tstart on becomes a
// mark naming what changed there ("n1: open → closed, n2: closed → open").
void mark_events(output::signal_table& table, std::span<const switching_event> events);

}  // namespace capfront::circuit
