// The engine side of ne_mli: a builder handle records what a component's
// builder declares into plain data, and a parameter handle answers
// ne_eqn_get_parameter from a map of values while remembering each name asked.
#pragma once

#include "ne_engine.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace capfront::network {

struct recording;

// An input source: time or an element variable by name.
struct variable {
  std::string name;  // "time" for the time variable
  int index = 0;     // the third argument of ne_builder_get_element_variable
};

struct equation {
  recording* owner = nullptr;
  int number = 0;  // position among all equations of the recording
  std::vector<int> differential;               // input indices, as declared
  std::map<int, ne_param_method> param_methods;  // by index; 0 gives the constant coefficients
  std::map<int, ne_method> methods;              // by slot
};

struct group {
  recording* owner = nullptr;
  int number = 0;
  std::vector<const variable*> inputs;  // in the order added
  std::vector<equation*> equations;     // in the order added
  std::map<int, int> method_sizes;      // group slot -> declared size
  std::map<int, ne_method> methods;     // group slot -> method
  ne_setup_fcn setup = nullptr;
  ne_cleanup_fcn cleanup = nullptr;
};

// Everything one builder call declared. The recording is the builder handle;
// groups, equations and variables live as long as it and are their handles.
struct recording {
  std::deque<variable> variables;
  std::deque<group> groups;
  std::deque<equation> equations;
  // With log_calls on (off by default, for tests): every engine operation
  // called on this recording, in order, as text such as
  // "ne_eqn_set_method(equation 0, 3)".
  bool log_calls = false;
  std::vector<std::string> calls;
  // Calls that could not be honoured (a null or unknown argument), as text.
  std::vector<std::string> faults;
  // For tests of a failing engine: the n-th operation that gives a handle
  // (counting from 1) gives null instead; 0 never fails.
  int fail_operation = 0;
  int handle_operations = 0;

  recording() = default;
  recording(const recording&) = delete;
  recording& operator=(const recording&) = delete;
};

inline void* builder_handle(recording& r) { return &r; }

// What ne_eqn_get_parameter answers from. The values must not move while a
// setup function runs; `asked` lists every name asked for, in order.
struct parameter_source {
  std::map<std::string, double, std::less<>> values;
  std::vector<std::string> asked;
};

inline void* parameter_handle(parameter_source& p) { return &p; }

}  // namespace capfront::network
