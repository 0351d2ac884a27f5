#include "block_instance.h"

#include "mex_host.h"

#include <fmt/format.h>

#include <cstdint>

namespace capfront::blocks {
namespace {

// Routes what a block prints to one instance for the length of a call.
class print_route {
 public:
  print_route(mex_print_sink sink, void* context) { mex_set_print_sink(sink, context, &old_sink_, &old_context_); }
  ~print_route() { mex_set_print_sink(old_sink_, old_context_, nullptr, nullptr); }
  print_route(const print_route&) = delete;
  print_route& operator=(const print_route&) = delete;

 private:
  mex_print_sink old_sink_ = nullptr;
  void* old_context_ = nullptr;
};

int_T resolved_width(int_T width) { return width == DYNAMICALLY_SIZED ? 1 : width; }

bool is_double_signal(int_T type) { return type == DYNAMICALLY_TYPED || type == SS_DOUBLE; }

}  // namespace

parameter_count_error::parameter_count_error(const std::string& block, int expected, int given)
    : block_error(fmt::format("{} expects {} parameters, {} given", block, expected, given)),
      expected(expected),
      given(given) {}

block_plugin::block_plugin(plugin_library library)
    : library_(std::move(library)), entry_(reinterpret_cast<entry_fn>(library_.entry_point())) {}

std::shared_ptr<const block_plugin> block_plugin::open(std::string_view name_or_path,
                                                      std::span<const std::filesystem::path> folders) {
  return std::shared_ptr<const block_plugin>(new block_plugin(plugin_library::open(name_or_path, folders, block_plugins)));
}

block_instance::block_instance(std::shared_ptr<const block_plugin> plugin, std::vector<mx_ptr> parameters)
    : plugin_(std::move(plugin)), parameters_(std::move(parameters)) {
  static const ssHostOps host_ops = {&block_instance::allocate_inputs, &block_instance::allocate_outputs};
  ssInitializeLayoutHead(&S_);
  S_.host = &host_ops;
  S_.hostData = this;
  bind_parameters();
  print_route route(&block_instance::collect, this);

  // The plug-in's wrapper receives the SimStruct's address and the name the
  // file was loaded under, and installs the block's methods.
  const uint64_t address = reinterpret_cast<uintptr_t>(&S_);
  mx_ptr handle(mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL));
  if (!handle) throw std::bad_alloc();
  *static_cast<uint64_t*>(mxGetData(handle.get())) = address;
  mx_ptr file_name = make_string(plugin_->name());
  const mxArray* prhs[2] = {handle.get(), file_name.get()};
  plugin_->entry()(0, nullptr, 2, prhs);
  if (S_.errorStatus) fail(plugin_->path().string() + ": " + S_.errorStatus);
  const ssMethods& m = S_.methods;
  if (!m.initializeSizes || !m.initializeSampleTimes || !m.outputs || !m.terminate)
    fail(plugin_->path().string() + " is not a level-2 S-function: its mexFunction installed no block methods");

  m.initializeSizes(&S_);
  if (S_.errorStatus) fail(S_.errorStatus);
  if (S_.numSFcnParams != S_.sfcnParamsCount)
    throw parameter_count_error(name(), S_.numSFcnParams, S_.sfcnParamsCount);
  if (S_.numSampleTimes != 1)
    fail(fmt::format("{} declares {} sample times; this host runs blocks with one", name(), S_.numSampleTimes));
  resolve_ports();
  m.initializeSampleTimes(&S_);
  if (S_.errorStatus) fail(S_.errorStatus);
  initialised_ = true;
}

block_instance::~block_instance() {
  if (!initialised_) return;
  print_route route(&block_instance::collect, this);
  S_.methods.terminate(&S_);
}

void block_instance::fail(const std::string& what) { throw block_error(what); }

void block_instance::bind_parameters() {
  parameter_views_.clear();
  for (const auto& p : parameters_) parameter_views_.push_back(p.get());
  S_.sfcnParamsCount = int_T(parameter_views_.size());
  S_.sfcnParams = parameter_views_.data();
}

void block_instance::set_parameters(std::vector<mx_ptr> parameters) {
  if (parameters.size() != parameters_.size())
    throw parameter_count_error(name(), int(parameters_.size()), int(parameters.size()));
  std::swap(parameters_, parameters);
  bind_parameters();
  S_.errorStatus = nullptr;
  if (S_.methods.checkParameters) {
    print_route route(&block_instance::collect, this);
    S_.methods.checkParameters(&S_);
  }
  if (const char* rejected = S_.errorStatus) {
    std::swap(parameters_, parameters);  // the old values stay in force
    bind_parameters();
    S_.errorStatus = nullptr;
    fail(rejected);
  }
}

// The host's defaults for a port the block has not yet described: double
// signals, sized and framed by what drives them, real.
template <typename Port>
int_T block_instance::allocate_ports(std::vector<Port>& ports, int_T n, int_T& count, Port*& records) try {
  if (n < 0) return 0;
  Port defaults{};
  defaults.dataType = SS_DOUBLE;
  defaults.width = DYNAMICALLY_SIZED;
  defaults.frameData = FRAME_INHERITED;
  defaults.complexSignal = COMPLEX_NO;
  ports.assign(size_t(n), defaults);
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

// Every signal element is stored as a (real, imaginary) pair, so a port
// read as real sees the real part and one read as complex sees 0 as the
// imaginary part of a real signal.
void block_instance::resolve_ports() {
  size_t in_elements = 0, out_elements = 0;
  for (size_t k = 0; k < inputs_.size(); ++k) {
    if (!is_double_signal(inputs_[k].dataType) || resolved_width(inputs_[k].width) < 1)
      fail(fmt::format("{}: input port {} must carry doubles of width 1 or more", name(), k));
    input_offset_.push_back(in_elements);
    in_elements += size_t(resolved_width(inputs_[k].width));
  }
  for (size_t k = 0; k < outputs_.size(); ++k) {
    if (!is_double_signal(outputs_[k].dataType) || resolved_width(outputs_[k].width) < 1)
      fail(fmt::format("{}: output port {} must carry doubles of width 1 or more", name(), k));
    output_offset_.push_back(out_elements);
    out_elements += size_t(resolved_width(outputs_[k].width));
  }
  input_storage_.assign(2 * in_elements, 0.0);
  output_storage_.assign(2 * out_elements, 0.0);
  for (size_t e = 0; e < in_elements; ++e) {
    input_real_ptrs_.push_back(&input_storage_[2 * e]);
    input_ptrs_.push_back(&input_storage_[2 * e]);
  }
  for (size_t k = 0; k < inputs_.size(); ++k) {
    inputs_[k].realSignalPtrs = input_real_ptrs_.data() + input_offset_[k];
    inputs_[k].signalPtrs = input_ptrs_.data() + input_offset_[k];
  }
  for (size_t k = 0; k < outputs_.size(); ++k) outputs_[k].signal = &output_storage_[2 * output_offset_[k]];
}

void block_instance::set_input(int port, std::complex<double> value) {
  if (port < 0 || size_t(port) >= inputs_.size())
    fail(fmt::format("{} has {} input ports; there is no port {}", name(), inputs_.size(), port));
  double* pair = &input_storage_[2 * input_offset_[size_t(port)]];
  pair[0] = value.real();
  pair[1] = value.imag();
}

bool block_instance::output_is_complex(int port) const {
  return port >= 0 && size_t(port) < outputs_.size() && outputs_[size_t(port)].complexSignal == COMPLEX_YES;
}

std::complex<double> block_instance::output(int port) const {
  if (port < 0 || size_t(port) >= outputs_.size())
    throw block_error(fmt::format("{} has {} output ports; there is no port {}", name(), outputs_.size(), port));
  const double* y = outputs_[size_t(port)].signal;
  return output_is_complex(port) ? std::complex<double>(y[0], y[1]) : std::complex<double>(y[0], 0.0);
}

void block_instance::run_outputs(double t) {
  S_.t = t;
  {
    print_route route(&block_instance::collect, this);
    S_.methods.outputs(&S_, 0);
  }
  if (const char* error = S_.errorStatus) {
    S_.errorStatus = nullptr;
    fail(fmt::format("{} at t = {}: {}", name(), t, error));
  }
}

void block_instance::collect(void* self, const char* text) {
  auto* instance = static_cast<block_instance*>(self);
  try {
    instance->messages_.push_back({instance->name(), instance->S_.t, text});
  } catch (...) {
    // Out of memory: the text is lost, the simulation goes on.
  }
}

}  // namespace capfront::blocks
