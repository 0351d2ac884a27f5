/*
 * Loads component plug-ins, builds instances of them and evaluates their methods. Opening a
 * library runs its mexFunction to obtain a builder; an instance then runs the builder, checks the
 * declared group, and runs setup to get the parameter record that later method calls receive. Each
 * call into the plug-in here is made under a plugin_guard that carries the site and what was
 * running. Output arrays are sized from the slot number before a method runs, because the method
 * gets only a bare pointer.
 */
#include "component.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace capfront::circuit {

// Also serves as the check that a slot is known: 5, like any number not listed, throws. With three
// inputs of which two are differential, slot 1 takes 6 bytes and slot 2 takes 6 doubles.
output_shape equation_slot_shape(int slot, int n, int d) {
  switch (slot) {
    case 0: return {element_kind::real, n};
    case 1: return {element_kind::byte, n * d};
    case 2: return {element_kind::real, n * d};
    case 3: return {element_kind::real, 1};
    case 4: return {element_kind::byte, 1};
    case 6: return {element_kind::byte, 1};
    case 7: return {element_kind::byte, n};
    case 8: return {element_kind::real, n};
    default: throw circuit_error("equation method slot " + std::to_string(slot) + " has no meaning to this engine");
  }
}

// Unlike the equation slots, the count comes from the component's own declaration, which
// check_declaration has found to be present and not negative.
output_shape group_slot_shape(int slot, int size) {
  switch (slot) {
    case 0: return {element_kind::real, size};
    case 1: return {element_kind::int32, size};
    default: throw circuit_error("group method slot " + std::to_string(slot) + " has no meaning to this engine");
  }
}

namespace {
// Rounds up to whole doubles: 9 bytes need 2 doubles, and three int32 values, 12 bytes, also need
// 2.
std::size_t storage_doubles(output_shape s) {
  const std::size_t bytes = s.kind == element_kind::real   ? 8u * s.count
                            : s.kind == element_kind::byte ? 1u * s.count
                                                           : 4u * s.count;
  return (bytes + 7) / 8;
}
}  // namespace

// Filled with a byte pattern that no method writes, so that an entry a method
// leaves unwritten shows.
method_output::method_output(output_shape s) : shape(s), storage(storage_doubles(s)) {
  std::memset(storage.data(), 0xA5, storage.size() * sizeof(double));
}

component_library::component_library(plugin_library library, ne_builder_fcn builder)
    : library_(std::make_shared<const plugin_library>(std::move(library))), builder_(builder) {}

component_library component_library::open(std::string_view name_or_path,
                                          std::span<const std::filesystem::path> folders) {
  // Opened only if it links ne_mli: a block's mexFunction takes other
  // arguments, never call it with ours.
  plugin_library library = plugin_library::open(name_or_path, folders, component_plugins);
  void* entry = library.entry_point();
  // Zeroed, so that a builder field mexFunction leaves alone is found null below.
  void* record[registration_fields] = {};
  using entry_fcn = void (*)(void*);
  entry_fcn mex_function;
  // Copies the pointer's bytes, since C++ does not guarantee a cast between object and function
  // pointers.
  std::memcpy(&mex_function, &entry, sizeof mex_function);
  {
    // The site borrows the library's name, so this block must end before the library is moved into
    // the result.
    const plugin_site site{library.name().c_str()};
    plugin_guard guard(site, "mexFunction");
    mex_function(record);
  }
  ne_builder_fcn builder;
  std::memcpy(&builder, &record[NE_REGISTRATION_BUILDER_FIELD], sizeof builder);
  if (!builder) throw circuit_error(library.path().string() + ": mexFunction handed over no builder function");
  return component_library(std::move(library), builder);
}

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Runs before setup, so a faulty declaration is reported before the component allocates anything
// through it. Both setup and cleanup are required because a record made by one is released by the
// other.
void check_declaration(const std::string& component, const network::group& g) {
  if (!g.setup || !g.cleanup)
    throw circuit_error(component + " declares no setup and cleanup functions for its equation group");
  const int n = static_cast<int>(g.inputs.size());
  for (const auto* e : g.equations)
    for (const auto& [slot, method] : e->methods) {
      if (!method) throw circuit_error(component + " installs a null method in slot " + std::to_string(slot));
      // Called only for its exception on an unknown slot; the shape is dropped. The same holds for
      // group_slot_shape below.
      equation_slot_shape(slot, n, static_cast<int>(e->differential.size()));
    }
  for (const auto& [slot, method] : g.methods) {
    auto size = g.method_sizes.find(slot);
    if (size == g.method_sizes.end() || size->second < 0)
      throw circuit_error(component + " installs group method " + std::to_string(slot) + " without a size");
    group_slot_shape(slot, size->second);
  }
}

}  // namespace

// The order matters: the builder declares the group, setup reads the parameters and makes the
// record, and only then is it known which names setup asked for. Until that point record_ is null,
// so a failure before or in setup runs no cleanup.
component_instance::component_instance(const component_library& library, std::map<std::string, double> parameters,
                                       instance_options options)
    : library_(library),
      component_(library.name()),
      naming_(std::make_unique<naming>(naming{std::move(options.instance_name), {}})),
      recording_(std::make_unique<network::recording>()),
      parameters_(std::make_unique<network::parameter_source>()),
      record_(nullptr, {nullptr, &naming_->site}) {
  // Holds bare pointers into the library's name and the instance name. Both stay valid because
  // library_ shares the library and naming_ is on the heap.
  naming_->site = {library.name().c_str(), "instance", naming_->instance.empty() ? nullptr : naming_->instance.c_str()};
  recording_->fail_operation = options.fail_operation;
  recording_->log_calls = options.log_calls;
  void* handle;
  {
    plugin_guard guard(site(), "the builder");
    handle = library.builder()(network::builder_handle(*recording_));
  }
  // The handle is only compared by address, never dereferenced, so one that is not a recorded
  // group is caught below. The group itself stays owned by recording_.
  for (const auto& g : recording_->groups)
    if (&g == handle) group_ = &g;
  if (!handle)
    throw circuit_error(component_ + ": the builder stopped declaring its equations and returned no group" +
                        (recording_->calls.empty() ? "" : " (last engine call: " + recording_->calls.back() + ")"));
  if (!group_) throw circuit_error(component_ + ": the builder returned a handle that is not one of its groups");
  check_declaration(component_, *group_);
  // For inputs v and time, time_input_ becomes 1. If the name occurs twice, the last one counts.
  for (std::size_t k = 0; k < group_->inputs.size(); ++k)
    if (group_->inputs[k]->name == "time") time_input_ = static_cast<int>(k);

  // Must be filled before setup, which gets its values through the handle to this object.
  parameters_->values.insert(parameters.begin(), parameters.end());
  void* record;
  {
    plugin_guard guard(site(), "setup");
    record = group_->setup(network::parameter_handle(*parameters_));
  }
  if (!record) throw circuit_error(component_ + ": the component's parameters could not be allocated");
  // From here on a throw also releases the record, because a constructor that fails destroys the
  // members already built.
  record_ = std::unique_ptr<void, guarded_cleanup>(record, {group_->cleanup, &naming_->site});

  // A misspelt name would otherwise go unnoticed. If setup asks for R and C and the caller gives R
  // and Cx, the message names Cx and lists R, C.
  const std::set<std::string> asked(parameters_->asked.begin(), parameters_->asked.end());
  std::vector<std::string> unknown;
  for (const auto& [name, value] : parameters)
    if (!asked.contains(name)) unknown.push_back(name);
  if (!unknown.empty())
    throw circuit_error(component_ + " has no parameter" + (unknown.size() > 1 ? "s " : " ") + joined(unknown) +
                        "; its parameters are: " + joined(parameters_->asked));
}

// unique_ptr calls this only for a non-null record. The site is still alive then, as naming_ is
// declared before record_ and so destroyed after it.
void component_instance::guarded_cleanup::operator()(void* record) const {
  plugin_guard guard(*site, "cleanup");
  cleanup(record);
}

std::vector<std::string> component_instance::input_names() const {
  std::vector<std::string> names;
  for (const auto* v : group_->inputs) names.push_back(v->name);
  return names;
}

// Gives the position in the group for fault messages. An equation that is not in the group yields
// the count plus one.
int component_instance::equation_number(const network::equation& equation) const {
  const auto& all = group_->equations;
  return static_cast<int>(std::find(all.begin(), all.end(), &equation) - all.begin()) + 1;
}

// A size counts only if a method is installed in group slot 1 as well; otherwise the component has
// no flags.
int component_instance::mode_count() const {
  auto size = group_->method_sizes.find(1);
  return group_->methods.contains(1) && size != group_->method_sizes.end() ? size->second : 0;
}

// The lengths must match exactly, because the methods receive pointers without lengths and could
// read past a shorter array.
void component_instance::check_arguments(std::span<const double> inputs, std::span<const std::int32_t> modes) const {
  if (static_cast<int>(inputs.size()) != input_count())
    throw circuit_error(component_ + " has " + std::to_string(input_count()) + " inputs, given " +
                        std::to_string(inputs.size()));
  if (static_cast<int>(modes.size()) != mode_count())
    throw circuit_error(component_ + " has " + std::to_string(mode_count()) + " mode flags, given " +
                        std::to_string(modes.size()));
}

// Takes neither inputs nor modes, so the method gets the record alone and the guard no time. The
// result has one real per input, and an equation without parameter method 0 makes at() throw.
method_output component_instance::constants(const network::equation& equation) const {
  method_output out({element_kind::real, input_count()});
  const auto method = equation.param_methods.at(0);
  plugin_guard guard(site(), constant_coefficients_method, nullptr, equation_number(equation));
  method(record(), out.data());
  return out;
}

namespace {
// Mode flags for a component that has none: a valid pointer no method reads.
constexpr std::int32_t no_modes[1] = {0};
}  // namespace

// Points into the caller's inputs, so it is valid only as long as they are.
const double* component_instance::time_of(std::span<const double> inputs) const {
  return time_input_ < 0 ? nullptr : inputs.data() + time_input_;
}

method_output component_instance::evaluate(const network::equation& equation, int slot,
                                           std::span<const double> inputs, std::span<const std::int32_t> modes) const {
  check_arguments(inputs, modes);
  // Throws for an unknown slot before anything of the plug-in runs.
  method_output out(equation_slot_shape(slot, input_count(), static_cast<int>(equation.differential.size())));
  // The data pointer of an empty span may be null, so a component without flags gets no_modes
  // instead.
  const method_args args{inputs.data(), modes.empty() ? no_modes : modes.data(), nullptr, record()};
  // Looked up before the guard is set up; a slot this equation does not install throws
  // std::out_of_range.
  const auto method = equation.methods.at(slot);
  plugin_guard guard(site(), equation_slot_name(slot), time_of(inputs), equation_number(equation), slot);
  method(&args, out.data());
  return out;
}

// Works like evaluate, but with the method and size the group declares. A slot without a declared
// size makes at() throw before the call.
method_output component_instance::evaluate_group(int slot, std::span<const double> inputs,
                                                 std::span<const std::int32_t> modes) const {
  check_arguments(inputs, modes);
  method_output out(group_slot_shape(slot, group_->method_sizes.at(slot)));
  const method_args args{inputs.data(), modes.empty() ? no_modes : modes.data(), nullptr, record()};
  const auto method = group_->methods.at(slot);
  // Equation numbers start at 1, so the 0 here belongs to no equation.
  plugin_guard guard(site(), group_slot_name(slot), time_of(inputs), 0, slot);
  method(&args, out.data());
  return out;
}

}  // namespace capfront::circuit
