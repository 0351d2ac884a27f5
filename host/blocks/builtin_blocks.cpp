#include "builtin_blocks.h"

#include "expression.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace capfront::blocks {
namespace {

constexpr sample_time inherited{-1.0, 0.0};

// Complex out when any input is complex.
class linear_block : public configurable_node {
 public:
  using configurable_node::configurable_node;
  void resolve_complexity(std::span<const bool> inputs, std::span<bool> outputs) override {
    outputs[0] = std::any_of(inputs.begin(), inputs.end(), [](bool c) { return c; });
  }
};

class gain_block : public linear_block {
 public:
  gain_block(const toml_file& f, const std::string& name, const toml::table& t)
      : linear_block(name, {"in"}, {"out"}, "gain", inherited), gain_(f.required_number(t, "gain")) {
    add_setting("gain", &gain_);
  }
  void hit(double) override { outputs_[0] = gain_ * in(0); }

 private:
  double gain_;
};

std::string sum_signs(const toml_file& f, const toml::table& t) {
  const std::string signs = f.string(t, "signs").value_or("++");
  if (signs.empty() || signs.find_first_not_of("+-") != std::string::npos)
    f.fail(*t.get("signs"), "'signs' is a string of + and -, one per input");
  return signs;
}

class sum_block : public linear_block {
 public:
  sum_block(const std::string& name, const std::string& signs)
      : linear_block(name, numbered("in", int(signs.size())), {"out"}, "sum", inherited) {
    for (char c : signs) sign_.push_back(c == '+' ? 1.0 : -1.0);
  }
  void hit(double) override {
    signal_value s = 0.0;
    for (size_t k = 0; k < sign_.size(); ++k) s += sign_[k] * in(k);
    outputs_[0] = s;
  }

 private:
  std::vector<double> sign_;
};

int input_count(const toml_file& f, const toml::table& t, int fallback, int least) {
  const double n = f.number(t, "inputs").value_or(fallback);
  if (!(n >= least && n <= 64 && n == std::floor(n)))
    f.fail(*t.get("inputs"), fmt::format("'inputs' is a whole number from {} to 64", least));
  return int(n);
}

class product_block : public linear_block {
 public:
  product_block(const std::string& name, int n) : linear_block(name, numbered("in", n), {"out"}, "product", inherited) {}
  void hit(double) override {
    signal_value p = 1.0;
    for (size_t k = 0; k < inputs_.size(); ++k) p *= in(k);
    outputs_[0] = p;
  }
};

class complex_parts_block : public configurable_node {
 public:
  explicit complex_parts_block(const std::string& name)
      : configurable_node(name, {"in"}, {"real", "imag", "magnitude", "angle"}, "complex_parts", inherited) {}
  void hit(double) override {
    const signal_value x = in(0);
    outputs_[0] = x.real();
    outputs_[1] = x.imag();
    outputs_[2] = std::abs(x);
    outputs_[3] = std::arg(x);
  }
};

class demodulator_block : public configurable_node {
 public:
  demodulator_block(const toml_file& f, const std::string& name, const toml::table& t)
      : configurable_node(name, {"in"}, {"out"}, "demodulator", inherited),
        phase_(f.number(t, "reference_phase").value_or(0.0)) {
    add_setting("reference_phase", &phase_);
  }
  void hit(double) override {
    const signal_value x = in(0);
    outputs_[0] = x.real() * std::cos(phase_) + x.imag() * std::sin(phase_);
  }

 private:
  double phase_;
};

class function_block : public configurable_node {
 public:
  function_block(const toml_file& f, const std::string& name, const toml::table& t, int n, message_summary& messages)
      : configurable_node(name, numbered("u", n), {"out"}, "function", inherited),
        values_(size_t(n) + 1, 0.0),
        expression_(f, required(f, t), with_time(numbered("u", n)), values_.data()),
        messages_(messages) {}
  void hit(double t) override {
    for (size_t k = 0; k < inputs_.size(); ++k) values_[k] = in(k).real();
    values_.back() = t;
    outputs_[0] = expression_.evaluate_at(t, messages_, name());
  }

 private:
  static std::vector<std::string> with_time(std::vector<std::string> names) {
    names.push_back("t");
    return names;
  }
  static const toml::node& required(const toml_file& f, const toml::table& t) {
    if (!t.get("expression")) f.fail(t, "'expression' is missing");
    return *t.get("expression");
  }
  std::vector<double> values_;  // u1..uN, then t
  expression expression_;
  message_summary& messages_;
};

}  // namespace

std::unique_ptr<configurable_node> make_builtin(const toml_file& f, const std::string& name, const std::string& type,
                                                const toml::table& t, message_summary& messages) {
  std::unique_ptr<configurable_node> b;
  const auto keys = [&](std::initializer_list<std::string_view> k) { f.only_keys(t, k, fmt::format("a {} block", type)); };
  if (type == "gain") {
    keys({"type", "sample_time", "gain"});
    b = std::make_unique<gain_block>(f, name, t);
  } else if (type == "sum") {
    keys({"type", "sample_time", "signs"});
    b = std::make_unique<sum_block>(name, sum_signs(f, t));
  } else if (type == "product") {
    keys({"type", "sample_time", "inputs"});
    b = std::make_unique<product_block>(name, input_count(f, t, 2, 1));
  } else if (type == "complex_parts") {
    keys({"type", "sample_time"});
    b = std::make_unique<complex_parts_block>(name);
  } else if (type == "demodulator") {
    keys({"type", "sample_time", "reference_phase"});
    b = std::make_unique<demodulator_block>(f, name, t);
  } else if (type == "function") {
    keys({"type", "sample_time", "expression", "inputs"});
    b = std::make_unique<function_block>(f, name, t, input_count(f, t, 1, 0), messages);
  } else {
    return nullptr;
  }
  b->read_sample_time(f, t);
  return b;
}

}  // namespace capfront::blocks
