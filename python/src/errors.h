// The tools' three kinds of failure as the package raises them: ModelError
// (what the tools answer with exit status 2: the file, line and column at
// fault), RunError (status 3: the time, the block or element, the rows up
// to the last complete instant) and PluginFault (status 4, from an isolated
// run). The exception classes live in capfront/errors.py.
#pragma once

#include "signal_table.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace capfront::python {

// A run failure with what the tools print of it, and the rows it kept.
struct run_failure : std::runtime_error {
  run_failure(const std::string& message, std::optional<double> time, std::string where,
              std::shared_ptr<const output::signal_table> partial)
      : std::runtime_error(message), time(time), where(std::move(where)), partial(std::move(partial)) {}
  std::optional<double> time;
  std::string where;  // the block or element named, or empty
  std::shared_ptr<const output::signal_table> partial;
};

// A fault in the model or netlist, or in what the caller asked of it.
struct model_fault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown through a run when the interpreter has an exception pending (a
// signal's, or the progress callable's): no std::exception, so that no
// handler of the engines takes it for a failure of the run.
struct interpreter_error {};

// Registers the translation of the host's exceptions and of those above.
void register_error_translation();

}  // namespace capfront::python
