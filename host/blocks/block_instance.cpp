/*
 * Hosts one level-2 S-function block: sets it up, changes its parameters and gives its ports
 * storage. A constructor has the plug-in's mexFunction install the methods and runs
 * mdlInitializeSizes, during which the block calls back to allocate its ports; complete then
 * settles complexities, lays out the signals and runs mdlInitializeSampleTimes. Signals can be
 * read or bound only after that. Host and block share the SimStruct, where the block leaves errors
 * in errorStatus for the host to read after a call and clear before going on.
 */
#include "block_instance.h"

#include "quoted.h"
#include "sample_clock.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace capfront::blocks {
namespace {

// The host settles a width left open as 1, and does not take it from the driver.
int resolved_width(int_T width) { return width == DYNAMICALLY_SIZED ? 1 : int(width); }

bool is_double_signal(int_T type) { return type == DYNAMICALLY_TYPED || type == SS_DOUBLE; }

}  // namespace

parameter_count_error::parameter_count_error(const std::string& block, int expected, int given)
    : block_error(fmt::format("{} expects {} parameters, {} given", block, expected, given)),
      expected(expected),
      given(given) {}

// entry_ is computed from library_, so library_ has to be declared first in the class: members are
// initialised in declaration order.
block_plugin::block_plugin(plugin_library library)
    : library_(std::move(library)), entry_(reinterpret_cast<entry_fn>(library_.entry_point())) {}

// The plug-in must be owned by a shared_ptr, because parameter_count calls shared_from_this.
std::shared_ptr<const block_plugin> block_plugin::open(std::string_view name_or_path,
                                                      std::span<const std::filesystem::path> folders) {
  return std::shared_ptr<const block_plugin>(new block_plugin(plugin_library::open(name_or_path, folders, block_plugins)));
}

// Runs mexFunction and mdlInitializeSizes on a temporary instance at every call, so a caller that
// needs the count often should keep it.
int block_plugin::parameter_count() const {
  return block_instance(shared_from_this(), block_instance::count_only{}).parameter_count();
}

// mdlInitializeSizes declares the parameter count first and, handed none,
// stops there (a block declaring none goes on to declare its ports).
block_instance::block_instance(std::shared_ptr<const block_plugin> plugin, count_only) : plugin_(std::move(plugin)) {
  install_methods();
  print_route route(print_to_, &block_instance::collect, this);
  plugin_guard guard(site_, "mdlInitializeSizes");
  S_.methods.initializeSizes(&S_);
  // A block may complain about the parameters it was not given; the count is all that is wanted
  // here, so the message is dropped. The instance never becomes initialised, so its destructor
  // does not call mdlTerminate.
  S_.errorStatus = nullptr;
}

block_instance::block_instance(std::shared_ptr<const block_plugin> plugin, std::vector<mx_ptr> parameters,
                               std::string instance_name, declare_only)
    : plugin_(std::move(plugin)), instance_name_(std::move(instance_name)), parameters_(std::move(parameters)) {
  // The sizes method is among those mexFunction installs, so this comes first. The instance is
  // left declared but not initialised until complete is called.
  install_methods();
  initialise_sizes();
}

block_instance::block_instance(std::shared_ptr<const block_plugin> plugin, std::vector<mx_ptr> parameters,
                               std::string instance_name)
    : block_instance(std::move(plugin), std::move(parameters), std::move(instance_name), declare_only{}) {
  // An empty span means that every input is driven by a real signal. The delegated constructor has
  // finished by now, so if this throws the destructor does run; initialised_ is then still false
  // and mdlTerminate is not called.
  complete({});
}

// The SimStruct holds a pointer back to the instance, and the block was given the SimStruct's
// address, so the instance must stay where it was built; the caller receives a pointer to it.
std::unique_ptr<block_instance> block_instance::declare(std::shared_ptr<const block_plugin> plugin,
                                                        std::vector<mx_ptr> parameters, std::string instance_name) {
  return std::unique_ptr<block_instance>(
      new block_instance(std::move(plugin), std::move(parameters), std::move(instance_name), declare_only{}));
}

// mdlTerminate pairs with a finished complete. An instance that was merely declared, or whose
// initialisation threw, has nothing to end.
block_instance::~block_instance() {
  if (!initialised_) return;
  print_route route(print_to_, &block_instance::collect, this);
  plugin_guard guard(site_, "mdlTerminate", &S_.t);
  S_.methods.terminate(&S_);
}

std::string block_instance::label() const {
  return instance_name_.empty() ? name() : fmt::format("{} ({})", in_quotes(instance_name_), name());
}

void block_instance::fail(const std::string& what) const { throw block_error(what); }

// The plug-in's wrapper receives the SimStruct's address and the name the
// file was loaded under, and installs the block's methods.
void block_instance::install_methods() {
  // The SimStruct keeps a pointer to this table, so it is static. All instances share it, and the
  // callbacks find their own instance through hostData.
  static const ssHostOps host_ops = {&block_instance::allocate_inputs, &block_instance::allocate_outputs};
  // Keeps a pointer to the characters of instance_name_, not a copy, so the name must not change
  // while site_ is in use.
  site_ = {plugin_->name().c_str(), "block", instance_name_.empty() ? nullptr : instance_name_.c_str()};
  ssInitializeLayoutHead(&S_);
  S_.host = &host_ops;
  S_.hostData = this;
  bind_parameters();
  print_route route(print_to_, &block_instance::collect, this);
  const uint64_t address = reinterpret_cast<uintptr_t>(&S_);
  mx_ptr handle(mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL));
  // Made only when the handle exists, so the one test below covers a failure of either allocation.
  mx_ptr file_name(handle ? mxCreateString(plugin_->name().c_str()) : nullptr);
  if (!file_name) throw array_allocation_error(label(), "the arguments of its mexFunction");
  *static_cast<uint64_t*>(mxGetData(handle.get())) = address;
  const mxArray* prhs[2] = {handle.get(), file_name.get()};
  {
    plugin_guard guard(site_, "mexFunction");
    plugin_->entry()(0, nullptr, 2, prhs);
  }
  if (S_.errorStatus) fail(plugin_->path().string() + ": " + S_.errorStatus);
  // These four are required because the host calls methods such as terminate without testing for
  // null. checkParameters is optional and is tested where it is used.
  const ssMethods& m = S_.methods;
  if (!m.initializeSizes || !m.initializeSampleTimes || !m.outputs || !m.terminate)
    fail(plugin_->path().string() + " is not a level-2 S-function: its mexFunction installed no block methods");
}

void block_instance::initialise_sizes() {
  print_route route(print_to_, &block_instance::collect, this);
  {
    plugin_guard guard(site_, "mdlInitializeSizes");
    S_.methods.initializeSizes(&S_);
  }
  // The block's own message comes before the host's count check, so its wording is the one
  // reported when both would fail.
  if (S_.errorStatus) fail(S_.errorStatus);
  if (S_.numSFcnParams != S_.sfcnParamsCount)
    throw parameter_count_error(label(), S_.numSFcnParams, S_.sfcnParamsCount);
  // The host reads, saves and restores entry 0 of the sample and offset times, which is enough for
  // a block with one.
  if (S_.numSampleTimes != 1)
    fail(fmt::format("{} declares {} sample times; this host runs blocks with one", label(), S_.numSampleTimes));
  for (size_t k = 0; k < inputs_.size(); ++k)
    if (!is_double_signal(inputs_[k].dataType) || resolved_width(inputs_[k].width) < 1)
      fail(fmt::format("{}: input port {} must carry doubles of width 1 or more", label(), k));
  for (size_t k = 0; k < outputs_.size(); ++k)
    if (!is_double_signal(outputs_[k].dataType) || resolved_width(outputs_[k].width) < 1)
      fail(fmt::format("{}: output port {} must carry doubles of width 1 or more", label(), k));
}

// Works once per instance. The span may be shorter than the port list, and inputs beyond its end
// count as driven by real signals; a longer one is refused.
void block_instance::complete(std::span<const bool> input_driven_complex) {
  if (initialised_) fail(label() + " is initialised already");
  if (input_driven_complex.size() > inputs_.size())
    fail(fmt::format("{} has {} input ports, not {}", label(), inputs_.size(), input_driven_complex.size()));
  // An inherited port takes its driver's complexity; an output declared
  // inherited is complex when any input is driven by a complex signal.
  bool any_complex = false;
  // A call that threw leaves initialised_ false, so complete may be entered again; clearing keeps
  // the ports from being listed twice.
  input_layout_.clear();
  for (size_t k = 0; k < inputs_.size(); ++k) {
    const bool driven = k < input_driven_complex.size() && input_driven_complex[k];
    const int_T declared = inputs_[k].complexSignal;
    if (declared == COMPLEX_NO && driven)
      fail(fmt::format("{}: input port {} is real and cannot take a complex signal", label(), k));
    // A port declared complex stays complex under a real driver, while an inherited one follows
    // its driver. The offset of 0 is filled in by allocate_signals.
    input_layout_.push_back({0, resolved_width(inputs_[k].width), declared == COMPLEX_YES || driven});
    // Counts what drives the port, not what it declares: a COMPLEX_YES input with a real driver
    // does not make an inherited output complex.
    any_complex = any_complex || driven;
  }
  output_layout_.clear();
  for (const auto& port : outputs_) {
    const bool complex = port.complexSignal == COMPLEX_YES || (port.complexSignal == COMPLEX_INHERITED && any_complex);
    output_layout_.push_back({0, resolved_width(port.width), complex});
  }
  // Needs both layouts finished, and comes before the next call into the block so that its port
  // pointers are already set.
  allocate_signals();

  print_route route(print_to_, &block_instance::collect, this);
  {
    plugin_guard guard(site_, "mdlInitializeSampleTimes");
    S_.methods.initializeSampleTimes(&S_);
  }
  if (S_.errorStatus) fail(S_.errorStatus);
  if (auto fault = sample_time_fault(sample_time(), offset_time()); !fault.empty()) fail(label() + ": " + fault);
  // Set last, because the destructor, the signal accessors and the binders all rely on it: a throw
  // above leaves the instance uninitialised.
  initialised_ = true;
}

// The SimStruct points into the storage of parameter_views_, which owns nothing, so whoever
// replaces parameters_ must call this again before the block runs.
void block_instance::bind_parameters() {
  parameter_views_.clear();
  for (const auto& p : parameters_) parameter_views_.push_back(p.get());
  S_.sfcnParamsCount = int_T(parameter_views_.size());
  S_.sfcnParams = parameter_views_.data();
}

// Asks the block by running its sample time method again, then puts the old times back, so the
// running schedule sees no change. With 0.1 in force and 0.2 computed it returns true and leaves
// 0.1. An error counts as a move, and so does NaN, which equals nothing. errorStatus must be clear
// on entry, or a stale error would be taken for a move.
bool block_instance::sample_time_moves() {
  const double period = S_.sampleTimes[0], offset = S_.offsetTimes[0];
  {
    plugin_guard guard(site_, "mdlInitializeSampleTimes", &S_.t);
    S_.methods.initializeSampleTimes(&S_);
  }
  const bool moved = S_.errorStatus || !(S_.sampleTimes[0] == period) || !(S_.offsetTimes[0] == offset);
  S_.sampleTimes[0] = period;
  S_.offsetTimes[0] = offset;
  S_.errorStatus = nullptr;
  return moved;
}

// Which of the new parameters (in force now), each put alone in place of
// the old one, moves the sample time; numbered from 1, as the blocks count.
std::vector<int> block_instance::sample_time_parameters(const std::vector<mx_ptr>& old) {
  // The views are changed in place, and the SimStruct points at the same storage, so the block
  // sees each exchange at once. If parameter 2 alone sets the period, the result is {2}; if the
  // time moves only when several change together, the result is empty.
  std::vector<int> found;
  for (size_t i = 0; i < old.size(); ++i) parameter_views_[i] = old[i].get();
  for (size_t i = 0; i < old.size(); ++i) {
    parameter_views_[i] = parameters_[i].get();
    if (sample_time_moves()) found.push_back(int(i) + 1);
    parameter_views_[i] = old[i].get();
  }
  // Brings the views back to the new parameters, in step with parameters_.
  bind_parameters();
  return found;
}

// The block can judge new parameters only by reading them from the SimStruct, so they are put in
// force first and taken back if it rejects them or if they would move the sample time. Before
// initialisation there is no sample time to protect, and that test is left out.
void block_instance::set_parameters(std::vector<mx_ptr> parameters) {
  if (parameters.size() != parameters_.size())
    throw parameter_count_error(label(), int(parameters_.size()), int(parameters.size()));
  // The old arrays stay alive here for two uses: restoring them after a rejection, and testing the
  // new ones one at a time.
  std::vector<mx_ptr> old = std::exchange(parameters_, std::move(parameters));
  bind_parameters();
  S_.errorStatus = nullptr;
  print_route route(print_to_, &block_instance::collect, this);
  if (S_.methods.checkParameters) {
    plugin_guard guard(site_, "mdlCheckParameters", initialised_ ? &S_.t : nullptr);
    S_.methods.checkParameters(&S_);
  }
  // Copied before the pointer is cleared, because the text belongs to the block and a later call
  // may overwrite it.
  std::string rejected = S_.errorStatus ? S_.errorStatus : "";
  S_.errorStatus = nullptr;
  // A block-diagram host does not let a run change its sample times.
  if (rejected.empty() && initialised_ && sample_time_moves()) {
    std::string which;
    // Runs before the old parameters go back, since it compares them with the new ones still held
    // in parameters_.
    for (int i : sample_time_parameters(old)) which += fmt::format("{}{}", which.empty() ? "parameter " : ", ", i);
    parameters_ = std::move(old);
    bind_parameters();
    throw sample_time_change_error(fmt::format("{}: {} sets the sample time, which cannot change during a run",
                                               label(), which.empty() ? "this change" : which));
  }
  if (!rejected.empty()) {
    // The old parameters are bound again before the throw, so a caller that catches the error can
    // go on with the block as it was.
    parameters_ = std::move(old);
    bind_parameters();
    fail(rejected);
  }
}

// The host's defaults for a port the block has not yet described: double
// signals, sized and framed by what drives them, real.
template <typename Port>
int_T block_instance::allocate_ports(std::vector<Port>& ports, int_T n, int_T& count, Port*& records) try {
  // The block calls this from inside its own code, so failure is reported by returning 0 and no
  // exception may escape. Zero ports is a valid request.
  if (n < 0) return 0;
  Port defaults{};
  defaults.dataType = SS_DOUBLE;
  defaults.width = DYNAMICALLY_SIZED;
  defaults.frameData = FRAME_INHERITED;
  defaults.complexSignal = COMPLEX_NO;
  ports.assign(size_t(n), defaults);
  // Written after the vector has its storage, so a failed allocation leaves the SimStruct's count
  // and records untouched. The records point into the vector, which must not be resized behind the
  // block's back.
  count = n;
  records = ports.data();
  return 1;
} catch (...) {
  return 0;
}

int_T block_instance::allocate_inputs(SimStruct* S, int_T n) {
  auto* self = static_cast<block_instance*>(S->hostData);
  return allocate_ports(self->inputs_, n, S->numInputPorts, S->inputPorts);
}

int_T block_instance::allocate_outputs(SimStruct* S, int_T n) {
  auto* self = static_cast<block_instance*>(S->hostData);
  return allocate_ports(self->outputs_, n, S->numOutputPorts, S->outputPorts);
}

// Input elements are pairs the block reaches through one pointer each, so a
// port read as real sees the real part. The block writes a complex output
// as w pairs and a real one of width 1 as the real part of its pair, both
// in place; a real port wider than 1 writes w doubles, which the host
// gathers into pairs after each hit.
void block_instance::allocate_signals() {
  size_t elements = 0;
  // exchange returns the running total and then advances it: widths 2, 1 and 3 get offsets 0, 2
  // and 3, with 6 elements in all.
  for (auto& port : input_layout_) port.offset = std::exchange(elements, elements + size_t(port.width));
  input_signal_.assign(elements, 0.0);
  input_real_ptrs_.clear();
  input_ptrs_.clear();
  // The addresses are taken once the vector has its final size. The cast is valid because the
  // standard lays out a std::complex<double> as two doubles, real part first.
  for (auto& z : input_signal_) {
    input_real_ptrs_.push_back(reinterpret_cast<const double*>(&z));
    input_ptrs_.push_back(&z);
  }
  for (size_t k = 0; k < inputs_.size(); ++k) {
    // The block gets a stretch of the shared pointer table, so bind_input can redirect an element
    // by overwriting its entry without touching the port record.
    inputs_[k].realSignalPtrs = input_real_ptrs_.data() + input_layout_[k].offset;
    inputs_[k].signalPtrs = input_ptrs_.data() + input_layout_[k].offset;
  }

  elements = 0;
  size_t doubles = 0;
  output_buffer_offset_.clear();
  gathered_outputs_.clear();
  for (size_t k = 0; k < output_layout_.size(); ++k) {
    port_layout& port = output_layout_[k];
    port.offset = std::exchange(elements, elements + size_t(port.width));
    // For a real port of width 3, a complex one of width 2 and a real one of width 4, the signal
    // offsets are 0, 3 and 5. The real two are gathered, at buffer offsets 0 and 3 of 7 doubles;
    // the complex one gets a 0 that is never used.
    const bool gathered = !port.complex && port.width > 1;
    output_buffer_offset_.push_back(gathered ? std::exchange(doubles, doubles + size_t(port.width)) : 0);
    if (gathered) gathered_outputs_.push_back(k);
  }
  output_signal_.assign(elements, 0.0);
  output_buffer_.assign(doubles, 0.0);
  // A second pass, because the pointers may be taken only after both vectors have reached their
  // final size.
  for (size_t k = 0; k < output_layout_.size(); ++k) {
    output_layout_[k].signal = output_signal_.data() + output_layout_[k].offset;
    point_output(k);
  }
}

// Where the block writes output `port`: in place, or into the buffer.
void block_instance::point_output(size_t port) {
  // The choice was made in allocate_signals and is looked up here, so binding an output later does
  // not change how the block writes it.
  const bool gathered = std::find(gathered_outputs_.begin(), gathered_outputs_.end(), port) != gathered_outputs_.end();
  outputs_[port].signal = gathered ? output_buffer_.data() + output_buffer_offset_[port]
                                   : reinterpret_cast<double*>(output_layout_[port].signal);
}

// Has to run after the block has written its outputs and before they are read. It writes through
// port.signal, so a bound port's values land in the bound storage: 1 and 2 in the buffer become
// (1, 0) and (2, 0).
void block_instance::gather_outputs() {
  for (size_t k : gathered_outputs_) {
    const port_layout& port = output_layout_[k];
    const double* y = output_buffer_.data() + output_buffer_offset_[k];
    for (int e = 0; e < port.width; ++e) port.signal[e] = {y[e], 0.0};
  }
}

namespace {

size_t port_index(const std::string& label, const char* kind, int port, size_t count) {
  // The sign is tested before the conversion, which would turn -1 into a huge index.
  if (port < 0 || size_t(port) >= count)
    throw block_error(fmt::format("{} has {} {} ports; there is no port {}", label, count, kind, port));
  return size_t(port);
}

}  // namespace

size_t block_instance::checked(int element, int width) const {
  if (element < 0 || element >= width)
    fail(fmt::format("{}: a port of width {} has no element {}", label(), width, element));
  return size_t(element);
}

// Reads the port record and not the layout, so widths are available once the sizes are declared,
// before complete has run.
int block_instance::input_width(int port) const {
  return resolved_width(inputs_[port_index(label(), "input", port, inputs_.size())].width);
}

int block_instance::output_width(int port) const {
  return resolved_width(outputs_[port_index(label(), "output", port, outputs_.size())].width);
}

bool block_instance::input_is_complex(int port) const {
  // The layout is empty until complete fills it, so this test comes before the index is used.
  if (!initialised_) fail(label() + ": port complexities are resolved when initialisation completes");
  return input_layout_[port_index(label(), "input", port, inputs_.size())].complex;
}

bool block_instance::output_is_complex(int port) const {
  if (!initialised_) fail(label() + ": port complexities are resolved when initialisation completes");
  return output_layout_[port_index(label(), "output", port, outputs_.size())].complex;
}

std::span<std::complex<double>> block_instance::input_signal(int port) {
  if (!initialised_) fail(label() + ": input ports get their storage when initialisation completes");
  const port_layout& p = input_layout_[port_index(label(), "input", port, inputs_.size())];
  // Once a port is bound, its pointers lead to the driver's storage; values written to the port's
  // own elements would never reach the block.
  if (p.bound) fail(fmt::format("{}: input port {} reads the signal of what drives it", label(), port));
  return {input_signal_.data() + p.offset, size_t(p.width)};
}

std::span<const std::complex<double>> block_instance::output_signal(int port) const {
  if (!initialised_) fail(label() + ": output ports get their storage when initialisation completes");
  const port_layout& p = output_layout_[port_index(label(), "output", port, outputs_.size())];
  // Follows the binding: after bind_output this is the bound storage, while a span taken earlier
  // still shows the block's own.
  return {p.signal, size_t(p.width)};
}

// Stores the addresses of the driver's elements and copies no values, so the driver's storage must
// stay in place for as long as the block runs. A repeated call replaces the earlier binding.
void block_instance::bind_input(int port, std::span<const std::complex<double>> driver) {
  if (!initialised_) fail(label() + ": input ports are bound when initialisation completes");
  port_layout& p = input_layout_[port_index(label(), "input", port, inputs_.size())];
  if (driver.size() != size_t(p.width))
    fail(fmt::format("{}: input port {} has width {}, its driver {}", label(), port, p.width, driver.size()));
  for (size_t e = 0; e < driver.size(); ++e) {
    input_real_ptrs_[p.offset + e] = reinterpret_cast<const double*>(&driver[e]);
    input_ptrs_[p.offset + e] = &driver[e];
  }
  p.bound = true;
}

void block_instance::bind_output(int port, std::span<std::complex<double>> signal) {
  if (!initialised_) fail(label() + ": output ports are bound when initialisation completes");
  port_layout& p = output_layout_[port_index(label(), "output", port, outputs_.size())];
  if (signal.size() != size_t(p.width))
    fail(fmt::format("{}: output port {} has width {}, the signal bound to it {}", label(), port, p.width,
                     signal.size()));
  // Has to come before p.signal is changed, as it reads the old storage through it.
  std::copy_n(p.signal, signal.size(), signal.begin());  // what it holds now, a real port's imaginary parts 0
  p.signal = signal.data();
  p.bound = true;
  // A port written in place now writes straight into the bound signal. A gathered port keeps its
  // buffer, and just the target of gather_outputs has moved.
  point_output(size_t(port));
}

void block_instance::hit_before_initialisation() const {
  fail(label() + ": a sample hit before initialisation completes");
}

// Expects errorStatus to be set. The text is copied and the pointer cleared before the throw, so
// the error is not reported again by a later call.
void block_instance::hit_failed(double t) {
  const std::string error = S_.errorStatus;
  S_.errorStatus = nullptr;
  fail(fmt::format("{} at t = {}: {}", label(), t, error));
}

// Called while the block is printing, so an exception must not pass back through the plug-in's
// code. The text is stored with the block's label and the simulation time at that moment.
void block_instance::collect(void* self, const char* text) {
  auto* instance = static_cast<block_instance*>(self);
  try {
    instance->messages_.push_back({instance->label(), instance->S_.t, text});
  } catch (...) {
    // Out of memory: the text is lost, the simulation goes on.
  }
}

}  // namespace capfront::blocks
