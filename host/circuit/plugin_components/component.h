// Component plug-ins as the circuit engine sees them: a library that hands
// over its builder, and an instance that declares its equation group, binds
// its parameters by name, owns its parameter record and evaluates its methods.
#pragma once

#include "network_recording.h"
#include "plugin_guard.h"
#include "plugin_library.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace capfront::circuit {

struct circuit_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class element_kind { real, byte, int32 };

struct output_shape {
  element_kind kind;
  int count;
};

// The output of equation slot `slot` for n inputs of which d are differential;
// throws circuit_error for a slot the engine has no meaning for.
output_shape equation_slot_shape(int slot, int n, int d);
// The output of group slot `slot` with its declared size.
output_shape group_slot_shape(int slot, int size);
// What a method in the slot computes, for messages: "residual".
constexpr const char* equation_slot_name(int slot) {
  switch (slot) {
    case NE_SLOT_DERIVATIVE_COEFFICIENTS: return "derivative coefficients";
    case NE_SLOT_DERIVATIVE_PATTERN: return "derivative pattern";
    case NE_SLOT_DERIVATIVE_PARTIALS: return "derivative partials";
    case NE_SLOT_RESIDUAL: return "residual";
    case NE_SLOT_RESIDUAL_FLAG: return "residual flag";
    case NE_SLOT_DERIVATIVE_FLAG: return "derivative flag";
    case NE_SLOT_RESIDUAL_PATTERN: return "residual pattern";
    case NE_SLOT_RESIDUAL_PARTIALS: return "residual partials";
    default: return "unknown slot";
  }
}

constexpr const char* group_slot_name(int slot) {
  switch (slot) {
    case NE_GROUP_SWITCHING_FUNCTIONS: return "switching functions";
    case NE_GROUP_MODE_FLAGS: return "mode flags";
    default: return "unknown slot";
  }
}

inline constexpr const char* constant_coefficients_method = "constant coefficients (parameter method 0)";

// One method's output array, sized and typed by its slot.
struct method_output {
  output_shape shape;
  std::vector<double> storage;  // doubles keep any element kind aligned

  explicit method_output(output_shape s);
  void* data() { return storage.data(); }
  double real(int j) const { return storage[j]; }
  std::uint8_t byte(int j) const { return reinterpret_cast<const std::uint8_t*>(storage.data())[j]; }
  std::int32_t int32(int j) const { return reinterpret_cast<const std::int32_t*>(storage.data())[j]; }
};

class component_library {
 public:
  // A path, or a bare name looked for in `folders`. Throws plugin_error or
  // circuit_error naming the file and what is wrong with it.
  static component_library open(std::string_view name_or_path, std::span<const std::filesystem::path> folders);

  const std::string& name() const { return library_->name(); }
  const std::filesystem::path& path() const { return library_->path(); }
  ne_builder_fcn builder() const { return builder_; }

 private:
  component_library(plugin_library library, ne_builder_fcn builder);
  // Shared: every copy, and every instance made from one, keeps the file
  // loaded until the last of them goes.
  std::shared_ptr<const plugin_library> library_;
  ne_builder_fcn builder_;
};

// Pointer-sized fields of the registration record mexFunction receives.
inline constexpr int registration_fields = NE_REGISTRATION_FIELDS;

struct instance_options {
  // Test switch of the recording: the n-th handle-giving operation fails.
  int fail_operation = 0;
  // Keep the recording's log of engine calls (for tests).
  bool log_calls = false;
  // How a plug-in fault names the instance: its netlist name ("n1").
  std::string instance_name;
};

class component_instance {
 public:
  // Runs the builder, then setup with `parameters`. Throws circuit_error when
  // the builder stops, setup gives no record, or a parameter is one that
  // setup did not ask for (the message lists the valid names). The record is
  // cleaned up exactly once, when the instance goes; the instance keeps its
  // library loaded until then.
  component_instance(const component_library& library, std::map<std::string, double> parameters,
                     instance_options options = {});

  const std::string& component() const { return component_; }
  const network::group& group() const { return *group_; }
  const network::recording& recording() const { return *recording_; }
  int input_count() const { return static_cast<int>(group_->inputs.size()); }
  std::vector<std::string> input_names() const;
  // The names setup asked for, in record order.
  const std::vector<std::string>& parameter_names() const { return parameters_->asked; }
  const double* record() const { return static_cast<const double*>(record_.get()); }
  // Who a guarded call into the plug-in goes to; lives as long as the instance.
  const plugin_site& site() const { return naming_->site; }
  // The input that carries the time, or -1.
  int time_input() const { return time_input_; }

  // Each throws circuit_error when `inputs` or `modes` has the wrong length.
  method_output constants(const network::equation& equation) const;
  method_output evaluate(const network::equation& equation, int slot, std::span<const double> inputs,
                         std::span<const std::int32_t> modes) const;
  method_output evaluate_group(int slot, std::span<const double> inputs, std::span<const std::int32_t> modes) const;
  // The mode flags the equation methods read: group slot 1's size, 0 if none.
  int mode_count() const;

 private:
  void check_arguments(std::span<const double> inputs, std::span<const std::int32_t> modes) const;
  int equation_number(const network::equation& equation) const;  // from 1
  const double* time_of(std::span<const double> inputs) const;   // null without a time input

  // On the heap, so that the site's names stay put when the instance moves.
  struct naming {
    std::string instance;
    plugin_site site;
  };
  // Runs the component's cleanup under a guard.
  struct guarded_cleanup {
    ne_cleanup_fcn cleanup;
    const plugin_site* site;
    void operator()(void* record) const;
  };

  component_library library_;  // outlives the record: members go in reverse order
  std::string component_;
  std::unique_ptr<naming> naming_;
  std::unique_ptr<network::recording> recording_;
  std::unique_ptr<network::parameter_source> parameters_;
  const network::group* group_ = nullptr;
  int time_input_ = -1;
  std::unique_ptr<void, guarded_cleanup> record_;
};

}  // namespace capfront::circuit
