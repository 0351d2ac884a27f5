// A loaded block plug-in and the block instances made from it. An instance
// owns its SimStruct, its dialog parameters and its port storage, and runs
// the lifecycle: methods installed through mexFunction, sizes (which runs
// the parameter check), sample times, outputs at each hit, terminate.
#pragma once

#include "mx_array.h"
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

// Text a block printed during a sample hit.
struct block_message {
  std::string block;
  double time;
  std::string text;
};

class block_plugin {
 public:
  // Opens a block plug-in by path or by name on the plug-in search folders;
  // throws plugin_error naming the file and what is wrong with it.
  static std::shared_ptr<const block_plugin> open(std::string_view name_or_path,
                                                  std::span<const std::filesystem::path> folders);

  const std::string& name() const { return library_.name(); }
  const std::filesystem::path& path() const { return library_.path(); }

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
  // sizes, parameter check, sample times. Throws block_error with the
  // block's message, or the host's own when the parameter count is wrong.
  block_instance(std::shared_ptr<const block_plugin> plugin, std::vector<mx_ptr> parameters);
  ~block_instance();  // runs mdlTerminate
  block_instance(const block_instance&) = delete;
  block_instance& operator=(const block_instance&) = delete;

  const std::string& name() const { return plugin_->name(); }

  // A parameter change goes through the block's check; a rejected change
  // keeps the old values and throws block_error with the block's message.
  void set_parameters(std::vector<mx_ptr> parameters);

  int num_inputs() const { return S_.numInputPorts; }
  int num_outputs() const { return S_.numOutputPorts; }
  // Element 0 of input port `port`; a real signal has imaginary part 0.
  void set_input(int port, std::complex<double> value);
  // Whether output port `port` resolved as complex.
  bool output_is_complex(int port) const;
  // Element 0 of output port `port` (imaginary part 0 for a real port).
  std::complex<double> output(int port) const;

  // One sample hit at time t: mdlOutputs. Text the block prints is kept
  // with the block's name and the time.
  void run_outputs(double t);
  std::vector<block_message> take_messages() { return std::exchange(messages_, {}); }

  double sample_time() const { return S_.sampleTimes[0]; }
  double offset_time() const { return S_.offsetTimes[0]; }
  const SimStruct& simstruct() const { return S_; }

 private:
  static int_T allocate_inputs(SimStruct* S, int_T n);
  static int_T allocate_outputs(SimStruct* S, int_T n);
  template <typename Port>
  static int_T allocate_ports(std::vector<Port>& ports, int_T n, int_T& count, Port*& records);
  void bind_parameters();
  void resolve_ports();
  [[noreturn]] void fail(const std::string& what);
  static void collect(void* self, const char* text);

  std::shared_ptr<const block_plugin> plugin_;
  std::vector<mx_ptr> parameters_;
  std::vector<const mxArray*> parameter_views_;
  std::vector<ssInputPort> inputs_;
  std::vector<ssOutputPort> outputs_;
  std::vector<double> input_storage_;   // a (real, imaginary) pair per element
  std::vector<double> output_storage_;  // a (real, imaginary) pair per element
  std::vector<const double*> input_real_ptrs_;
  std::vector<const void*> input_ptrs_;
  std::vector<size_t> input_offset_, output_offset_;
  std::vector<block_message> messages_;
  bool initialised_ = false;
  SimStruct S_{};
};

}  // namespace capfront::blocks
