// A test switch of the engine: the component methods the analyses call
// through the method tables are counted, and the n-th call gets NaN as the
// first element of its output, as a faulty component would write. Off by
// default; while off the tables hold the plug-ins' own methods, so nothing
// is counted and nothing costs anything. One simulation at a time.
#pragma once

#include "ne_engine.h"

namespace capfront::circuit {

// From now on the n-th call (counting from 1) of a method installed while
// the switch is on writes NaN; n = 0 turns it off and keeps the count.
void nan_at_method_call(long n);
long method_calls_counted();

// What a table installs for the method `m` with real output: `m` itself
// while the switch is off, else a stand-in that calls `m` and counts it.
ne_method watched(ne_method m);

}  // namespace capfront::circuit
