// A loaded block plug-in and the block instances made from it. An instance
// owns its SimStruct, its dialog parameters and its port storage, and runs
// the lifecycle: methods installed through mexFunction, sizes (which runs
// the parameter check), sample times, outputs at each hit, terminate.
#pragma once

#include "mex_host.h"
#include "mx_array.h"
#include "plugin_guard.h"
#include "plugin_library.h"
#include "simstruc.h"

#include <complex>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace capfront::blocks {

// An error from a block (its own message) or from the host about a block.
struct block_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The host's words when a block is given the wrong number of parameters.
struct parameter_count_error : block_error {
  parameter_count_error(const std::string& block, int expected, int given);
  int expected, given;
};

// A parameter change that would move the sample time, which no run lets
// change; the instance keeps its old values.
struct sample_time_change_error : block_error {
  using block_error::block_error;
};

// Text a block printed during a sample hit.
struct block_message {
  std::string block;
  double time;
  std::string text;
};

class block_plugin : public std::enable_shared_from_this<block_plugin> {
 public:
  // Opens a block plug-in by path or by name on the plug-in search folders;
  // throws plugin_error naming the file and what is wrong with it.
  static std::shared_ptr<const block_plugin> open(std::string_view name_or_path,
                                                  std::span<const std::filesystem::path> folders);

  const std::string& name() const { return library_.name(); }
  const std::filesystem::path& path() const { return library_.path(); }

  // The number of dialog parameters the block declares: what its
  // mdlInitializeSizes sets before it looks at the parameters given.
  int parameter_count() const;

  using entry_fn = void (*)(int, mxArray*[], int, const mxArray*[]);
  entry_fn entry() const { return entry_; }

 private:
  explicit block_plugin(plugin_library library);
  plugin_library library_;
  entry_fn entry_;
};

class block_instance {
 public:
  // Installs the block's methods and initialises it with `parameters`:
  // sizes, parameter check, port resolution with every input driven by a
  // real signal, sample times. Throws block_error with the block's message,
  // or the host's own when the parameter count or the sample time is wrong.
  // `instance_name` (empty for none) is how host messages name the block.
  block_instance(std::shared_ptr<const block_plugin> plugin, std::vector<mx_ptr> parameters,
                 std::string instance_name = {});
  // The first half of the initialisation, for a host that resolves the
  // ports from the wiring: methods installed, sizes and parameter check
  // done, ports declared. The host then calls complete().
  static std::unique_ptr<block_instance> declare(std::shared_ptr<const block_plugin> plugin,
                                                 std::vector<mx_ptr> parameters, std::string instance_name = {});
  // Resolves each input's complexity from whether its driver is complex
  // (one flag per input port; missing flags count as real), and with them
  // the outputs declared COMPLEX_INHERITED; allocates the port storage and
  // runs mdlInitializeSampleTimes. Throws block_error naming the port when a
  // real input is driven by a complex signal.
  void complete(std::span<const bool> input_driven_complex);
  bool initialised() const { return initialised_; }

  ~block_instance();  // runs mdlTerminate once initialised
  block_instance(const block_instance&) = delete;
  block_instance& operator=(const block_instance&) = delete;

  const std::string& name() const { return plugin_->name(); }
  const block_plugin& plugin() const { return *plugin_; }
  const std::string& instance_name() const { return instance_name_; }
  // How host messages name this block: 'front_end' (Arbolin), or Arbolin.
  std::string label() const;
  int parameter_count() const { return S_.numSFcnParams; }

  // A parameter change goes through the block's check; a rejected change,
  // or one that would move the sample time (not tunable during a run),
  // keeps the old values and throws block_error.
  void set_parameters(std::vector<mx_ptr> parameters);

  int num_inputs() const { return S_.numInputPorts; }
  int num_outputs() const { return S_.numOutputPorts; }
  // Widths once resolved (a dynamically sized port resolves to 1).
  int input_width(int port) const;
  int output_width(int port) const;
  bool input_is_complex(int port) const;
  bool output_is_complex(int port) const;

  // Every signal element is a (real, imaginary) pair, whatever the port's
  // width and complexity: a port read as real sees the real part, a real
  // signal has imaginary part 0.
  std::span<std::complex<double>> input_signal(int port);
  std::span<const std::complex<double>> output_signal(int port) const;

  // A block-diagram host lets an input port read its driver's signal where
  // it lies and the block write an output port into the host's signal, so
  // that a hit copies nothing. The storage (one element per element of the
  // port) must outlive the instance's hits; a bound input takes no
  // set_input, and a real output's imaginary parts are set to 0 here.
  void bind_input(int port, std::span<const std::complex<double>> driver);
  void bind_output(int port, std::span<std::complex<double>> signal);
  void set_input(int port, int element, std::complex<double> value) { input_signal(port)[checked(element, input_width(port))] = value; }
  void set_input(int port, std::complex<double> value) { set_input(port, 0, value); }
  std::complex<double> output(int port, int element = 0) const { return output_signal(port)[checked(element, output_width(port))]; }

  // One sample hit at time t: mdlOutputs. Text the block prints is kept
  // with the block's label and the time. Inline, as a diagram runs it at
  // every hit of the block.
  void run_outputs(double t) {
    if (!initialised_) [[unlikely]] hit_before_initialisation();
    S_.t = t;
    {
      print_route route(print_to_, &block_instance::collect, this);
      plugin_guard guard(outputs_call_);
      S_.methods.outputs(&S_, 0);
    }
    if (!gathered_outputs_.empty()) gather_outputs();
    if (S_.errorStatus) [[unlikely]] hit_failed(t);
  }
  bool has_messages() const { return !messages_.empty(); }
  std::vector<block_message> take_messages() { return std::exchange(messages_, {}); }

  double sample_time() const { return S_.sampleTimes[0]; }
  double offset_time() const { return S_.offsetTimes[0]; }
  const SimStruct& simstruct() const { return S_; }

 private:
  // Routes what a block prints to one instance for the length of a call; it
  // sets the route in force directly, as it does around every sample hit.
  class print_route {
   public:
    print_route(mex_print_route* in_force, mex_print_sink sink, void* context) : in_force_(in_force), old_(*in_force) {
      *in_force_ = {sink, context};
    }
    ~print_route() { *in_force_ = old_; }
    print_route(const print_route&) = delete;
    print_route& operator=(const print_route&) = delete;

   private:
    mex_print_route* in_force_;
    mex_print_route old_;
  };

  struct declare_only {};
  struct count_only {};
  block_instance(std::shared_ptr<const block_plugin> plugin, std::vector<mx_ptr> parameters,
                 std::string instance_name, declare_only);
  block_instance(std::shared_ptr<const block_plugin> plugin, count_only);
  friend int block_plugin::parameter_count() const;

  void install_methods();
  void initialise_sizes();
  static int_T allocate_inputs(SimStruct* S, int_T n);
  static int_T allocate_outputs(SimStruct* S, int_T n);
  template <typename Port>
  static int_T allocate_ports(std::vector<Port>& ports, int_T n, int_T& count, Port*& records);
  void bind_parameters();
  void allocate_signals();
  void gather_outputs();
  std::vector<int> sample_time_parameters(const std::vector<mx_ptr>& given);
  bool sample_time_moves();
  size_t checked(int element, int width) const;
  [[noreturn]] void fail(const std::string& what) const;
  [[noreturn]] void hit_before_initialisation() const;
  [[noreturn]] void hit_failed(double t);  // with the block's error status
  static void collect(void* self, const char* text);

  struct port_layout {
    size_t offset;  // first element in the signal storage
    int width;
    bool complex;
    bool bound = false;                      // to the host's storage
    std::complex<double>* signal = nullptr;  // an output's elements: its own storage or the host's
  };
  void point_output(size_t port);

  std::shared_ptr<const block_plugin> plugin_;
  std::string instance_name_;
  std::vector<mx_ptr> parameters_;
  std::vector<const mxArray*> parameter_views_;
  std::vector<ssInputPort> inputs_;
  std::vector<ssOutputPort> outputs_;
  std::vector<port_layout> input_layout_, output_layout_;
  std::vector<std::complex<double>> input_signal_, output_signal_;
  std::vector<double> output_buffer_;  // what a real port wider than 1 writes: w doubles
  std::vector<size_t> output_buffer_offset_;
  std::vector<size_t> gathered_outputs_;  // the ports written to the buffer
  std::vector<const double*> input_real_ptrs_;
  std::vector<const void*> input_ptrs_;
  std::vector<block_message> messages_;
  // Where mexPrintf text goes: the making thread's route, so an instance runs
  // on the thread that made it.
  mex_print_route* const print_to_ = mex_print_route_in_force();
  bool initialised_ = false;
  plugin_site site_;  // how a plug-in fault names this block
  plugin_call outputs_call_{&site_, "mdlOutputs", &S_.t};
  SimStruct S_{};
};

}  // namespace capfront::blocks
