/*
 * Turns C++ exceptions that reach the binding layer into the package's Python exceptions. Failures
 * of a run are brought to one form, run_failure, and raised with time, place and partial rows;
 * other standard exceptions become model errors, apart from those handed on to pybind11.
 */
#include "errors.h"

#include "circuit.h"
#include "netlist.h"
#include "plugin_library.h"
#include "scheduler.h"
#include "tables.h"

#include <pybind11/pybind11.h>

namespace capfront::python {

namespace py = pybind11;

namespace {

py::object errors_module() { return py::module_::import("capfront.errors"); }

// Sets the interpreter's pending error from an exception instance and returns normally; nothing is
// thrown in C++.
void raise(const py::object& error) { PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr()); }

void raise_run_error(const run_failure& e) {
  py::object partial = py::none(), units = py::none();
  if (e.partial) {
    partial = structured_array(*e.partial);
    units = units_of(*e.partial);
  }
  // Tests whether a time is present, not its value, so a failure at time 0 is reported as 0.0 and
  // not as None.
  py::object time = e.time ? py::object(py::float_(*e.time)) : py::object(py::none());
  py::object where = e.where.empty() ? py::object(py::none()) : py::object(py::str(e.where));
  raise(errors_module().attr("_run_error")(e.what(), time, partial, units, where));
}



}  // namespace

void register_error_translation() {
  // The specific types must stay ahead of std::exception, which would otherwise catch run_failure
  // too. A rethrown exception goes to pybind11's other translators, which make MemoryError of
  // bad_alloc, for example.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      std::rethrow_exception(p);
    } catch (const run_failure& e) {
      raise_run_error(e);
    } catch (const blocks::run_stopped& e) {
      raise_run_error(run_failure(e.what(), e.time, {}, std::make_shared<output::signal_table>(e.partial.table)));
    } catch (const blocks::run_error& e) {
      raise_run_error(run_failure(e.what(), std::nullopt, {}, nullptr));
    } catch (const capfront::circuit::solver_error& e) {
      raise_run_error(run_failure(e.what(), std::nullopt, {}, nullptr));
    } catch (const capfront::circuit::netlist_error& e) {
      raise(errors_module().attr("_model_error")(e.what(), e.where.file.string(), e.where.line));
    } catch (const py::error_already_set&) {
      throw;
    } catch (const py::builtin_exception&) {
      throw;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      // A model, netlist, plug-in or parameter at fault: the tools' status 2.
      raise(errors_module().attr("_model_error")(e.what()));
    }
  });
}

}  // namespace capfront::python
