// One block of a block diagram as the scheduler runs it: a plug-in block
// instance, a source or a built-in block. Every port carries one complex
// element (a real signal has imaginary part 0); an input reads the output
// value of the block that drives it, so a slower block's signal holds its
// last value until its next hit.
#pragma once

#include "toml_places.h"

#include <complex>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace capfront::blocks {

using signal_value = std::complex<double>;

// The sample time a block asks for: hits at offset + n·period; period 0 is
// continuous (the model's base step), -1 inherited from what drives it,
// infinity constant (evaluated at the start and after a parameter change).
struct sample_time {
  double period = -1.0;
  double offset = 0.0;
  static constexpr double constant = std::numeric_limits<double>::infinity();
  bool operator==(const sample_time&) const = default;
};

// A failure while the diagram runs; the scheduler adds the time.
struct run_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A timed change of one setting, names resolved when the model is read;
// applying it throws run_error when the block rejects the new value.
using prepared_change = std::function<void()>;

class diagram_node {
 public:
  diagram_node(std::string name, std::vector<std::string> inputs, std::vector<std::string> outputs);
  virtual ~diagram_node() = default;
  diagram_node(const diagram_node&) = delete;
  diagram_node& operator=(const diagram_node&) = delete;

  const std::string& name() const { return name_; }
  const std::vector<std::string>& input_names() const { return input_names_; }
  const std::vector<std::string>& output_names() const { return output_names_; }
  int input_index(std::string_view port) const;   // -1 when there is none
  int output_index(std::string_view port) const;  // -1 when there is none

  // What the block is: a plug-in's name or a built-in type ("sine", "gain").
  virtual std::string kind() const = 0;
  // How messages name the block: 'front_end' (Arbolin).
  std::string label() const;
  virtual sample_time declared_sample_time() const = 0;
  // Whether the output at a hit depends on input `port` at that same hit.
  virtual bool feeds_through(int /*port*/) const { return true; }
  // Which outputs are complex, given which inputs are; called once, in
  // sorted order, before the sample time is asked for.
  virtual void resolve_complexity(std::span<const bool> inputs, std::span<bool> outputs);

  // Elements per port (a plug-in's port may be wider than one; only element
  // 0 travels along a wire).
  virtual int input_width(int /*port*/) const { return 1; }
  virtual int output_width(int /*port*/) const { return 1; }
  // The unit of an output where the block's declaration gives one, else empty.
  virtual std::string output_unit(int /*port*/) const { return {}; }

  // The sample time the schedule settled on (inherited ones resolved, a
  // continuous one as 0); a block whose arithmetic needs its period, or
  // that cannot run at what it inherited, learns it here. Returns what is
  // wrong, or empty.
  virtual std::string accept_sample_time(const sample_time& /*resolved*/) { return {}; }
  // What is wrong with input `port` driven at `driver` when the block runs
  // at `own`, or empty.
  virtual std::string driver_fault(int /*port*/, const sample_time& /*driver*/, const sample_time& /*own*/) const {
    return {};
  }

  // A block with discrete memory: after every block due at an instant has
  // run, its state moves on from its inputs at that instant (a unit delay
  // takes its input for the next hit). Called only at the block's hits.
  virtual bool has_update() const { return false; }
  virtual void update() {}

  // A block with continuous states (an integrator, a transfer function in
  // s): the host integrates them between instants; hit() reads them.
  virtual int continuous_states() const { return 0; }
  virtual void initial_states(std::span<double> /*x*/) const {}
  // dx/dt from the states bound and the inputs as they are now.
  virtual void derivatives(std::span<double> /*dx*/) const {}
  // How fast, per second, the states can grow of themselves (the largest
  // real part of a linear block's eigenvalues; 0 when they cannot grow).
  // The solver's step follows that growth: a step longer than 1/rate would
  // let the implicit method damp an unstable state into a quasi-static one.
  virtual double growth_rate() const { return 0.0; }
  void bind_states(double* x) { states_ = x; }
  // Whether the block may be run between instants, when the host evaluates
  // continuous states (a plug-in's output holds between its hits instead).
  virtual bool runs_between_instants() const { return true; }

  void connect(int port, const signal_value* source) { inputs_[size_t(port)] = source; }
  const signal_value* output(int port) const { return &outputs_[size_t(port)]; }

  // One sample hit at time t: reads the inputs, writes the outputs.
  virtual void hit(double t) = 0;

  // Resolves a timed change of `setting` (as the model file names it after
  // the block's name) to `value`; fails at the value's place in the file.
  virtual prepared_change prepare_change(const toml_file& file, std::string_view setting,
                                         const toml::node& value) = 0;

 protected:
  signal_value in(size_t port) const { return *inputs_[port]; }
  // For a block whose ports are known only once its table is read.
  void set_ports(std::vector<std::string> inputs, std::vector<std::string> outputs);
  std::vector<const signal_value*> inputs_;
  std::vector<signal_value> outputs_;
  double* states_ = nullptr;  // continuous_states() of them, owned by the scheduler

 private:
  std::string name_;
  std::vector<std::string> input_names_, output_names_;
};

// Numbered port names: "in1", "in2", ...
std::vector<std::string> numbered(std::string_view stem, int count);

}  // namespace capfront::blocks
