// Built-in blocks with discrete memory or none, hit at a discrete rate:
//   unit_delay        out = the input of the previous hit ("initial" before)
//   zero_order_hold   out = the input, sampled at the block's own rate
//   rate_transition   the same, explicitly between two discrete rates
//   discrete_integrator  y[n] = y[n-1] + gain·T·(u[n-1] | u[n] | mean of both)
//                     by forward Euler, backward Euler or trapezoidal, from
//                     y[0] = "initial", held within "lower".."upper"
//   discrete_transfer_function  numerator(z)/denominator(z), coefficients in
//                     descending powers of z
//   saturation        out = in held within "lower".."upper"
// A state moves on in update(), after every block of the instant has read
// the block's output: that is what lets a loop run through it.
#include "builtin_blocks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace capfront::blocks {
namespace {

constexpr sample_time inherited{-1.0, 0.0};
constexpr double infinity = std::numeric_limits<double>::infinity();

bool discrete(const sample_time& s) { return s.period > 0.0 && s.period != sample_time::constant; }

std::string needs_discrete(const diagram_node& b, const sample_time& s) {
  if (discrete(s)) return {};
  return fmt::format("{} runs at a discrete rate, but its sample time is {}; give it a 'sample_time'", b.label(),
                     s.period == 0.0 ? "continuous" : "constant");
}

// Limits read as a pair; either may be left out.
struct limits {
  double lower = -infinity, upper = infinity;
  double clamp(double v) const { return std::min(std::max(v, lower), upper); }
};

limits read_limits(const toml_file& f, const toml::table& t) {
  limits l{f.number(t, "lower").value_or(-infinity), f.number(t, "upper").value_or(infinity)};
  if (!(l.lower <= l.upper)) f.fail(t, fmt::format("'lower' ({}) is above 'upper' ({})", l.lower, l.upper));
  return l;
}

// A block of one input and one output whose input the sample passes on.
class sampled_block : public configurable_node {
 public:
  sampled_block(const std::string& name, std::string kind, sample_time time)
      : configurable_node(name, {"in"}, {"out"}, std::move(kind), time) {}
  void resolve_complexity(std::span<const bool> inputs, std::span<bool> outputs) override { outputs[0] = inputs[0]; }
  std::string accept_sample_time(const sample_time& s) override { return needs_discrete(*this, s); }
};

class unit_delay_block : public sampled_block {
 public:
  unit_delay_block(const toml_file& f, const std::string& name, const toml::table& t)
      : sampled_block(name, "unit_delay", inherited), initial_(f.number(t, "initial").value_or(0.0)), held_(initial_) {}
  bool feeds_through(int) const override { return false; }
  void hit(double) override { outputs_[0] = held_; }
  bool has_update() const override { return true; }
  void update() override { held_ = in(0); }

 private:
  double initial_;
  signal_value held_;
};

class hold_block : public sampled_block {
 public:
  hold_block(const toml_file& f, const std::string& name, const toml::table& t, const char* kind)
      : sampled_block(name, kind, inherited) {
    if (!t.get("sample_time")) f.fail(t, fmt::format("a {} needs its own 'sample_time'", kind));
  }
  void hit(double) override { outputs_[0] = in(0); }
};

class zero_order_hold_block : public hold_block {
 public:
  zero_order_hold_block(const toml_file& f, const std::string& name, const toml::table& t)
      : hold_block(f, name, t, "zero_order_hold") {}
};

class rate_transition_block : public hold_block {
 public:
  rate_transition_block(const toml_file& f, const std::string& name, const toml::table& t)
      : hold_block(f, name, t, "rate_transition") {}
  std::string driver_fault(int, const sample_time& driver, const sample_time& own) const override {
    if (!discrete(driver))
      return fmt::format("{} passes a signal between two discrete rates, but its input is {}", label(),
                         driver.period == 0.0 ? "continuous" : "constant");
    if (driver == own)
      return fmt::format("{} takes its input at its own rate ({} s): there is no transition", label(), own.period);
    return {};
  }
};

class saturation_block : public configurable_node {
 public:
  saturation_block(const toml_file& f, const std::string& name, const toml::table& t)
      : configurable_node(name, {"in"}, {"out"}, "saturation", inherited), limits_(read_limits(f, t)) {
    add_setting("lower", &limits_.lower);
    add_setting("upper", &limits_.upper);
  }
  void hit(double) override { outputs_[0] = limits_.clamp(in(0).real()); }

 private:
  limits limits_;
};

// y = s + a·u at a hit (y[0] = initial), then s = y + b·u: forward Euler
// (a, b) = (0, K·T), backward (K·T, 0), trapezoidal (K·T/2, K·T/2).
class discrete_integrator_block : public configurable_node {
 public:
  discrete_integrator_block(const toml_file& f, const std::string& name, const toml::table& t)
      : configurable_node(name, {"in"}, {"out"}, "discrete_integrator", inherited),
        gain_(f.number(t, "gain").value_or(1.0)),
        initial_(f.number(t, "initial").value_or(0.0)),
        limits_(read_limits(f, t)) {
    const std::string method = f.string(t, "method").value_or("forward_euler");
    if (method == "forward_euler") method_ = forward;
    else if (method == "backward_euler") method_ = backward;
    else if (method == "trapezoidal") method_ = trapezoidal;
    else f.fail(*t.get("method"), "'method' is 'forward_euler', 'backward_euler' or 'trapezoidal'");
    add_setting("gain", &gain_);
  }
  bool feeds_through(int) const override { return method_ != forward; }
  std::string accept_sample_time(const sample_time& s) override {
    period_ = s.period;
    return needs_discrete(*this, s);
  }
  void hit(double) override {
    const double kt = gain_ * period_, a = method_ == forward ? 0.0 : method_ == backward ? kt : 0.5 * kt;
    y_ = limits_.clamp(first_ ? initial_ : s_ + a * in(0).real());
    first_ = false;
    outputs_[0] = y_;
  }
  bool has_update() const override { return true; }
  void update() override {
    const double kt = gain_ * period_, b = method_ == forward ? kt : method_ == backward ? 0.0 : 0.5 * kt;
    s_ = y_ + b * in(0).real();
  }

 private:
  enum kind { forward, backward, trapezoidal };
  double gain_, initial_;
  limits limits_;
  kind method_ = forward;
  double period_ = 0.0, s_ = 0.0, y_ = 0.0;
  bool first_ = true;
};

// Transposed direct form II of b(z)/a(z), normalised so that a0 = 1:
// y = b0·u + z1, then z_i = b_i·u − a_i·y + z_(i+1).
class discrete_transfer_function_block : public configurable_node {
 public:
  discrete_transfer_function_block(const toml_file& f, const std::string& name, const toml::table& t)
      : configurable_node(name, {"in"}, {"out"}, "discrete_transfer_function", inherited) {
    auto [b, a] = read_proper_ratio(f, t);
    b_ = std::move(b);
    a_ = std::move(a);
    z_.assign(a_.size(), 0.0);  // z_[0] unused; one more keeps the recursion plain
  }
  bool feeds_through(int) const override { return b_.front() != 0.0; }
  std::string accept_sample_time(const sample_time& s) override { return needs_discrete(*this, s); }
  void hit(double) override {
    u_ = in(0).real();
    y_ = b_[0] * u_ + (z_.size() > 1 ? z_[1] : 0.0);
    outputs_[0] = y_;
  }
  bool has_update() const override { return true; }
  void update() override {
    u_ = in(0).real();
    const size_t n = a_.size() - 1;
    for (size_t i = 1; i <= n; ++i) z_[i] = b_[i] * u_ - a_[i] * y_ + (i < n ? z_[i + 1] : 0.0);
  }

 private:
  std::vector<double> b_, a_, z_;
  double u_ = 0.0, y_ = 0.0;
};

template <class Block>
std::unique_ptr<configurable_node> build(const toml_file& f, const std::string& name, const toml::table& t,
                                         message_summary&) {
  return std::make_unique<Block>(f, name, t);
}

const builtin_type discrete_types[] = {
    {"unit_delay", {"type", "sample_time", "initial"}, "the input of the previous hit", build<unit_delay_block>},
    {"zero_order_hold", {"type", "sample_time"}, "the input sampled at its own rate", build<zero_order_hold_block>},
    {"rate_transition", {"type", "sample_time"}, "the input passed from one discrete rate to another",
     build<rate_transition_block>},
    {"discrete_integrator", {"type", "sample_time", "gain", "initial", "method", "lower", "upper"},
     "the sum of gain·T·input", build<discrete_integrator_block>},
    {"discrete_transfer_function", {"type", "sample_time", "numerator", "denominator"}, "numerator(z)/denominator(z)",
     build<discrete_transfer_function_block>},
    {"saturation", {"type", "sample_time", "lower", "upper"}, "the input held within limits", build<saturation_block>},
};

}  // namespace

std::span<const builtin_type> discrete_block_types() { return discrete_types; }

}  // namespace capfront::blocks
