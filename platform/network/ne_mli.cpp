// The network-engine operations a component's builder and setup call. Each
// one records into the recording its handle belongs to. None throws: a
// failure inside gives a null handle, or is noted among the faults.
#include "network_recording.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace {
using namespace capfront::network;

// Numbers are positions in the recording, counted from 0, so the text matches what the call log
// and the faults list show.
std::string handle_text(const group& g) { return "group " + std::to_string(g.number); }
std::string handle_text(const equation& e) { return "equation " + std::to_string(e.number); }

// The call log costs nothing when it is off: `describe` makes the text only
// for a recording that keeps one.
template <class Describe>
void log_call(recording& r, Describe describe) {
  // describe() runs only inside this test, so a recording without a log builds no strings.
  if (r.log_calls) r.calls.push_back(describe());
}

// Logs the call; false when the test switch makes this handle-giving call fail.
template <class Describe>
bool give_handle(recording& r, Describe describe) {
  // The count goes up before the comparison, so the first call is 1 and a fail_operation of 0
  // never matches. With fail_operation = 3, calls 1 and 2 succeed, the third gives null and the
  // fourth succeeds again.
  const bool fail = ++r.handle_operations == r.fail_operation;
  // A failed call is logged too, marked "-> null", so the log keeps the full order of calls.
  log_call(r, [&] { return describe() + (fail ? " -> null" : ""); });
  return !fail;
}

// Runs body and returns its result. The functions here are called through a C interface, so an
// exception must stop at this point; leaving a noexcept function would end the program.
template <class Body>
auto guarded(recording* r, const char* operation, Body body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    // Building and storing the fault text needs memory as well and may throw again. The inner
    // catch then drops the note so that the caller still gets its null result.
    if (r) {
      try {
        r->faults.push_back(std::string(operation) + ": the engine ran out of memory");
      } catch (...) {
      }
    }
    // Gives a null pointer for a body returning void* and nothing for a void body, so one template
    // serves both kinds.
    return decltype(body())();
  }
}

recording* owner_of(void* builder) { return static_cast<recording*>(builder); }
group* as_group(void* handle) { return static_cast<group*>(handle); }

// For example, "ne_eqn_group_set_method_size", "group 0" and {1, 4} give
// "ne_eqn_group_set_method_size(group 0, 1, 4)".
std::string call_text(const char* operation, std::string handle, std::initializer_list<int> arguments) {
  std::string text = std::string(operation) + "(" + std::move(handle);
  for (int a : arguments) text += ", " + std::to_string(a);
  return text + ")";
}

// Logs "operation(equation N, arguments...)" or "operation(group N, ...)"
// and applies the change to the equation or group the handle designates.
template <class Target, class Apply>
void on(void* handle, const char* operation, std::initializer_list<int> arguments, Apply apply) noexcept {
  // The cast is unchecked: Target must be the type the handle was made from. A null handle leads
  // to no recording, so the call is dropped without a fault.
  auto* target = static_cast<Target*>(handle);
  if (!target) return;
  guarded(target->owner, operation, [&] {
    // Logged before the change is applied, so a call that runs out of memory while applying still
    // appears in the log, beside its fault.
    log_call(*target->owner, [&] { return call_text(operation, handle_text(*target), arguments); });
    apply(*target);
  });
}

}  // namespace

extern "C" {

void* ne_builder_add_group(void* builder) {
  recording* r = owner_of(builder);
  if (!r) return nullptr;
  return guarded(r, "ne_builder_add_group", [&]() -> void* {
    if (!give_handle(*r, [] { return std::string("ne_builder_add_group()"); })) return nullptr;
    // A deque keeps existing elements in place when it grows at the end, so handles given earlier
    // stay valid.
    group& g = r->groups.emplace_back();
    g.owner = r;
    g.number = static_cast<int>(r->groups.size()) - 1;
    return &g;
  });
}

void* ne_builder_get_time(void* builder) {
  recording* r = owner_of(builder);
  if (!r) return nullptr;
  return guarded(r, "ne_builder_get_time", [&]() -> void* {
    if (!give_handle(*r, [] { return std::string("ne_builder_get_time()"); })) return nullptr;
    return &r->variables.emplace_back(variable{"time", 0});
  });
}

void* ne_builder_get_element_variable(void* builder, const char* name, int index) {
  recording* r = owner_of(builder);
  if (!r) return nullptr;
  return guarded(r, "ne_builder_get_element_variable", [&]() -> void* {
    // Tested before give_handle, so a call without a name is neither counted nor logged, only
    // noted as a fault.
    if (!name) {
      r->faults.push_back("ne_builder_get_element_variable: no variable name");
      return nullptr;
    }
    if (!give_handle(*r, [&] {
          return "ne_builder_get_element_variable(" + std::string(name) + ", " + std::to_string(index) + ")";
        }))
      return nullptr;
    return &r->variables.emplace_back(variable{name, index});
  });
}

void ne_eqn_group_add_input(void* group_handle, void* variable_handle) {
  group* g = as_group(group_handle);
  if (!g) return;
  guarded(g->owner, "ne_eqn_group_add_input", [&] {
    const auto* v = static_cast<const variable*>(variable_handle);
    if (!v) {
      g->owner->faults.push_back("ne_eqn_group_add_input(" + handle_text(*g) + "): null variable handle");
      return;
    }
    log_call(*g->owner, [&] { return "ne_eqn_group_add_input(" + handle_text(*g) + ", " + v->name + ")"; });
    // The group stores a pointer to a variable the recording owns. Its position in this list is
    // the input index.
    g->inputs.push_back(v);
  });
}

void* ne_eqn_group_add_equation(void* group_handle) {
  group* g = as_group(group_handle);
  if (!g) return nullptr;
  return guarded(g->owner, "ne_eqn_group_add_equation", [&]() -> void* {
    recording& r = *g->owner;
    if (!give_handle(r, [&] { return "ne_eqn_group_add_equation(" + handle_text(*g) + ")"; })) return nullptr;
    // The recording owns the equation and the group only points to it. Numbering runs across
    // groups: after two equations in group 0, the first of group 1 is equation 2.
    equation& e = r.equations.emplace_back();
    e.owner = &r;
    e.number = static_cast<int>(r.equations.size()) - 1;
    g->equations.push_back(&e);
    return &e;
  });
}

void ne_eqn_set_differential(void* equation_handle, int input) {
  on<equation>(equation_handle, "ne_eqn_set_differential", {input},
              [&](equation& e) { e.differential.push_back(input); });
}

// Setting the same index again replaces the earlier method.
void ne_eqn_set_param_method(void* equation_handle, int index, ne_param_method method) {
  on<equation>(equation_handle, "ne_eqn_set_param_method", {index},
              [&](equation& e) { e.param_methods[index] = method; });
}

void ne_eqn_set_method(void* equation_handle, int slot, ne_method method) {
  on<equation>(equation_handle, "ne_eqn_set_method", {slot},
              [&](equation& e) { e.methods[slot] = method; });
}

void ne_eqn_group_set_method_size(void* group_handle, int slot, int size) {
  on<group>(group_handle, "ne_eqn_group_set_method_size", {slot, size},
           [&](group& g) { g.method_sizes[slot] = size; });
}

void ne_eqn_group_set_method(void* group_handle, int slot, ne_method method) {
  on<group>(group_handle, "ne_eqn_group_set_method", {slot},
           [&](group& g) { g.methods[slot] = method; });
}

void ne_eqn_group_set_setup_cleanup_fcn(void* group_handle, ne_setup_fcn setup, ne_cleanup_fcn cleanup) {
  on<group>(group_handle, "ne_eqn_group_set_setup_cleanup_fcn", {}, [&](group& g) {
    g.setup = setup;
    g.cleanup = cleanup;
  });
}

// A parameter handle belongs to no recording, so nothing is logged or noted as a fault here: a
// failure inside looks like an unknown name.
const double* ne_eqn_get_parameter(void* parameter_handle, const char* name) {
  auto* source = static_cast<parameter_source*>(parameter_handle);
  if (!source || !name) return nullptr;
  try {
    // Recorded before the look-up, so names without a value are listed too.
    source->asked.emplace_back(name);
    auto found = source->values.find(std::string_view(name));
    // The pointer leads into the map entry itself, so it holds only while that entry exists.
    return found == source->values.end() ? nullptr : &found->second;
  } catch (...) {
    return nullptr;
  }
}

}  // extern "C"
