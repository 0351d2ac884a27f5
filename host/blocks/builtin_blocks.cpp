/*
 * Makes signal-processing blocks from configuration tables and computes their outputs at each hit.
 * make_builtin looks a type name up in three families of block types, checks the table's keys
 * against the matching entry, calls the entry's maker and then lets the new block read its sample
 * time. The helper family defined here holds its settings as members; hit reads them and the
 * inputs through in() and writes outputs_. Of these blocks only the function block keeps the
 * message_summary it is given. Transfer function coefficients are checked and normalised
 * separately by read_proper_ratio.
 */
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
  // Sets outputs[0] alone, as each block derived here has one output. With no inputs the result is
  // real.
  void resolve_complexity(std::span<const bool> inputs, std::span<bool> outputs) override {
    outputs[0] = std::any_of(inputs.begin(), inputs.end(), [](bool c) { return c; });
  }
};

class gain_block : public linear_block {
 public:
  gain_block(const toml_file& f, const std::string& name, const toml::table& t)
      : linear_block(name, {"in"}, {"out"}, "gain", inherited), gain_(f.required_number(t, "gain")) {
    // The setting is registered by address and hit reads the member afresh, so a value written
    // through that pointer takes effect at the next hit.
    add_setting("gain", &gain_);
  }
  void hit(double) override { outputs_[0] = gain_ * in(0); }

 private:
  double gain_;
};

// The length of the string fixes the number of inputs. An absent key gives "++", which passes the
// check, so the failure branch runs only when the key is there to point at.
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
  // Signs are stored as factors, so the loop needs no branch: "+-" with inputs 5 and 3 gives 1*5 +
  // -1*3 = 2.
  void hit(double) override {
    signal_value s = 0.0;
    for (size_t k = 0; k < sign_.size(); ++k) s += sign_[k] * in(k);
    outputs_[0] = s;
  }

 private:
  std::vector<double> sign_;
};

// The range test is written positively and then negated so that NaN, which fails every comparison,
// is rejected too. Values such as 2.5 fail the floor test, so the cast to int loses nothing. The
// fallback must itself lie in the range, because the error looks up the 'inputs' key.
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
  // The angle is in radians, from -pi to pi. For 3+4i the outputs are 3, 4, 5 and about 0.927.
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
    // Equals the real part of x turned back by phase_, in radians: magnitude times cos(angle -
    // phase_). For 3+4i, a phase of 0 gives 3 and a phase of pi/2 gives 4, up to rounding.
    outputs_[0] = x.real() * std::cos(phase_) + x.imag() * std::sin(phase_);
  }

 private:
  double phase_;
};

class function_block : public configurable_node {
 public:
  // expression_ is given the address of the elements of values_, so values_ must be declared
  // before it and never be resized. The names passed with it follow the same order as the slots,
  // with t last.
  function_block(const toml_file& f, const std::string& name, const toml::table& t, int n, message_summary& messages)
      : configurable_node(name, numbered("u", n), {"out"}, "function", inherited),
        values_(size_t(n) + 1, 0.0),
        expression_(f, required(f, t), with_time(numbered("u", n)), values_.data()),
        messages_(messages) {}
  void hit(double t) override {
    // Only the real part reaches the expression; an imaginary part is dropped. With no inputs the
    // loop does nothing and t is the sole variable.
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
  // Held by reference, so the summary must outlive the block.
  message_summary& messages_;
};

template <class Block>
std::unique_ptr<configurable_node> build(const toml_file& f, const std::string& name, const toml::table& t,
                                         message_summary&) {
  return std::make_unique<Block>(f, name, t);
}

std::unique_ptr<configurable_node> make_sum(const toml_file& f, const std::string& name, const toml::table& t,
                                            message_summary&) {
  return std::make_unique<sum_block>(name, sum_signs(f, t));
}
std::unique_ptr<configurable_node> make_product(const toml_file& f, const std::string& name, const toml::table& t,
                                                message_summary&) {
  return std::make_unique<product_block>(name, input_count(f, t, 2, 1));
}
std::unique_ptr<configurable_node> make_parts(const toml_file&, const std::string& name, const toml::table&,
                                              message_summary&) {
  return std::make_unique<complex_parts_block>(name);
}
std::unique_ptr<configurable_node> make_function(const toml_file& f, const std::string& name, const toml::table& t,
                                                 message_summary& messages) {
  return std::make_unique<function_block>(f, name, t, input_count(f, t, 1, 0), messages);
}

// The key list is what make_builtin accepts, so a new setting must be added here as well as read
// in the block's constructor, or its table is rejected.
const builtin_type helper_types[] = {
    {"gain", {"type", "sample_time", "gain"}, "out = gain * in", build<gain_block>},
    {"sum", {"type", "sample_time", "signs"}, "in1..inN added with the signs of 'signs'", make_sum},
    {"product", {"type", "sample_time", "inputs"}, "in1..inN multiplied", make_product},
    {"complex_parts", {"type", "sample_time"}, "in to real, imag, magnitude, angle", make_parts},
    {"demodulator", {"type", "sample_time", "reference_phase"}, "the phasor's component along a phase",
     build<demodulator_block>},
    {"function", {"type", "sample_time", "expression", "inputs"}, "an expression of u1..uN and t", make_function},
};

}  // namespace

std::span<const builtin_type> helper_block_types() { return helper_types; }

// Coefficients run from the highest power down. Both lists come back with equal length and a
// leading denominator coefficient of 1: numerator [0, 0, 2] over [2, 4] is stripped to [2], padded
// to [0, 2] and divided by 2, giving [0, 1] over [1, 2].
coefficient_ratio read_proper_ratio(const toml_file& f, const toml::table& t) {
  const auto coefficients = [&](std::string_view key) {
    const toml::node* n = t.get(key);
    if (!n) f.fail(t, fmt::format("'{}' is missing", key));
    auto c = f.to_numbers(*n, fmt::format("'{}'", key));
    if (c.empty()) f.fail(*n, fmt::format("'{}' needs one coefficient or more", key));
    return c;
  };
  std::vector<double> num = coefficients("numerator"), den = coefficients("denominator");
  // The denominator's first coefficient is the divisor below, so 0 is refused here, while leading
  // zeros of the numerator are merely stripped. That happens before the order check, so they don't
  // count towards the order; one coefficient is kept even if it is 0.
  if (den.front() == 0.0) f.fail(*t.get("denominator"), "the leading 'denominator' coefficient must not be 0");
  while (num.size() > 1 && num.front() == 0.0) num.erase(num.begin());
  if (num.size() > den.size())
    f.fail(*t.get("numerator"), fmt::format("the numerator's order ({}) is above the denominator's ({}): the "
                                            "transfer function is not proper",
                                            num.size() - 1, den.size() - 1));
  // The check above ensures this unsigned difference can't wrap.
  num.insert(num.begin(), den.size() - num.size(), 0.0);
  // Copied first, because the denominator loop overwrites its own first element.
  const double lead = den.front();
  for (auto& b : num) b /= lead;
  for (auto& a : den) a /= lead;
  return {std::move(num), std::move(den)};
}

std::vector<std::string> builtin_type_names() {
  std::vector<std::string> names;
  for (auto family : {helper_block_types(), discrete_block_types(), continuous_block_types()})
    for (const auto& b : family) names.emplace_back(b.type);
  return names;
}

std::unique_ptr<configurable_node> make_builtin(const toml_file& f, const std::string& name, const std::string& type,
                                                const toml::table& t, message_summary& messages) {
  for (auto family : {helper_block_types(), discrete_block_types(), continuous_block_types()}) {
    for (const auto& b : family) {
      if (b.type != type) continue;
      // Keys are checked before the maker runs, so an unknown key is reported ahead of a missing
      // or bad setting.
      f.only_keys(t, b.keys, fmt::format("a {} block", type));
      auto block = b.make(f, name, t, messages);
      block->read_sample_time(f, t);
      return block;
    }
  }
  // An unknown type is not an error here; the caller must test for null.
  return nullptr;
}

}  // namespace capfront::blocks
