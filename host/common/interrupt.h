// What a tool does when it is stopped by SIGINT (Ctrl-C) or SIGTERM: the
// unfinished copies of its outputs are removed, earlier files stay as they
// were, a line says where the run had got to, and the tool exits 130
// (SIGINT) or 143 (SIGTERM).
//
// The handler does all of it itself, with async-signal-safe calls only
// (unlink, a folder's entries read and removed with open/getdents/unlinkat,
// write, _exit), instead of setting a flag for the run loops to poll: the
// loops may sit for long in a block's or a component's code, in a solver or
// in a write to a slow pipe, and a stop must still take effect at once,
// whichever thread the signal lands on.
#pragma once

#include <cstdint>
#include <filesystem>

namespace capfront::interrupt {

// Installs the handler for SIGINT and SIGTERM (no other signal); `tool`
// ("sfun run", "netsim") starts the line it prints and must outlive the
// process (a string literal).
void install(const char* tool);

// For a handler that ends the process another way (the time limit, a
// plug-in fault), just before its _exit: removes the unfinished copies and
// scratch folders recorded now, as a stop does, and prints "TOOL: 'FILE'
// not replaced: its unfinished copy was removed" when there were files.
// Async-signal-safe; a stop already under way ends the process instead.
void remove_unfinished(const char* tool);

// The simulated time a run has reached, or the runs of a sweep or Monte
// Carlo done so far, for the line the handler prints. Cheap: a few atomic
// stores, fit for every step.
void note_time(double t);
void note_runs(std::int64_t done, std::int64_t total);

// A file (or a private scratch folder, removed with what it holds) that is
// to be removed if the process is stopped while it exists. `target` names
// the output it will become, for the line the handler prints. Paths too long
// to record, or more than a few dozen at once, go unrecorded.
class temporary {
 public:
  temporary(const std::filesystem::path& path, const std::filesystem::path& target, bool folder = false);
  ~temporary();
  temporary(const temporary&) = delete;
  temporary& operator=(const temporary&) = delete;

 private:
  int slot_;
};

}  // namespace capfront::interrupt
