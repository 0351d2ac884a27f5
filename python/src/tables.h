// Tables as numpy structured arrays: a run's signals with the fields named
// as the tools' CSV columns (the x column first, a complex signal as
// NAME.re and NAME.im), and the run table of a study as --table writes it.
#pragma once

#include "run_table.h"
#include "signal_table.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace capfront::python {

namespace py = pybind11;

// The first `signals` signals of `t` (all by default).
std::vector<std::string> csv_columns(const output::signal_table& t, std::size_t signals = std::size_t(-1));
py::array structured_array(const output::signal_table& t, std::size_t signals = std::size_t(-1));
// {column: unit} for the same columns; a column of unknown unit maps to "".
py::dict units_of(const output::signal_table& t, std::size_t signals = std::size_t(-1));
// The columns run, the parameters, the measurements (float) and failure (str).
py::array runs_array(const analysis::run_table& table);

// A row_stream that keeps its own copy of every row passed to it: the rows
// a run had made when it failed, whose table the failure unwinds.
class row_copy : public output::row_stream {
 public:
  void take(const output::signal_table& table, std::size_t first) override;
  const output::signal_table& rows() const { return copy_; }

 private:
  output::signal_table copy_;
};

}  // namespace capfront::python
