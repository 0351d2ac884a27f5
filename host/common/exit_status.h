// The exit statuses both tools end with, beyond 0 for success: what a user
// can fix before anything runs, a run that failed part-way, and a plug-in
// that faulted (crashed, aborted, called exit or outlasted the time limit).
#pragma once

namespace capfront {

// A usage error, a file or parameter at fault, an output that cannot be
// written: the message names what, and nothing ran or was written.
inline constexpr int exit_user_error = 2;
// A run that stopped (the solver failed, a block rejected a change), or a
// study in which some runs failed.
inline constexpr int exit_run_failed = 3;
// A plug-in fault or the time limit; see plugin_guard.h.
inline constexpr int exit_plugin_fault = 4;

}  // namespace capfront
