/*
 * Turns a source's table in the model file into a block and computes that block's output at every
 * hit. make_source checks the keys, builds the class that goes with the type and then has it read
 * its sample time; the constructors read their settings through toml_file, which throws at the
 * place of a bad one. During a run hit passes the time to value and stores the result in the
 * block's one output. Adjustable members are handed to add_setting by address, and value reads
 * them afresh at each call.
 */
#include "sources.h"

#include "expression.h"
#include "table_file.h"

#include <fmt/format.h>

#include <cmath>
#include <numbers>

namespace capfront::blocks {
namespace {

constexpr sample_time continuous{0.0, 0.0};

// Hit times are exact multiples while edges are written in decimal: an
// instant within a relative 1e-12 of an edge counts as at it.
bool reached(double t, double edge) { return t >= edge - 1e-12 * std::abs(edge); }

class source : public configurable_node {
 public:
  source(const std::string& name, const std::string& type, sample_time time)
      : configurable_node(name, {}, {"out"}, type, time) {}
  void hit(double t) override { outputs_[0] = value(t); }
  virtual double value(double t) = 0;
};

// A setting read from the table, with a default when it is not `required`.
double setting(const toml_file& f, const toml::table& t, std::string_view key, std::optional<double> fallback) {
  if (auto v = f.number(t, key)) return *v;
  // fail throws, so the dereference below is reached only when there is a fallback; passing
  // nullopt is what makes a setting required.
  if (!fallback) f.fail(t, fmt::format("'{}' is missing", key));
  return *fallback;
}

class constant_source : public source {
 public:
  constant_source(const toml_file& f, const std::string& name, const toml::table& t)
      : source(name, "constant", {sample_time::constant, 0.0}), value_(setting(f, t, "value", std::nullopt)) {
    add_setting("value", &value_);
  }
  double value(double) override { return value_; }

 private:
  double value_;
};

class step_source : public source {
 public:
  step_source(const toml_file& f, const std::string& name, const toml::table& t)
      : source(name, "step", continuous),
        time_(setting(f, t, "time", 0.0)),
        before_(setting(f, t, "before", 0.0)),
        after_(setting(f, t, "after", 1.0)) {
    add_setting("time", &time_);
    add_setting("before", &before_);
    add_setting("after", &after_);
  }
  // The step instant itself already gives after_. With time = 0.3 a hit up to 3e-13 early counts
  // as well; with the default time of 0 the output is after_ from t = 0 on.
  double value(double t) override { return reached(t, time_) ? after_ : before_; }

 private:
  double time_, before_, after_;
};

class ramp_source : public source {
 public:
  ramp_source(const toml_file& f, const std::string& name, const toml::table& t)
      : source(name, "ramp", continuous),
        slope_(setting(f, t, "slope", std::nullopt)),
        start_(setting(f, t, "start_time", 0.0)),
        initial_(setting(f, t, "initial", 0.0)) {
    add_setting("slope", &slope_);
    add_setting("start_time", &start_);
    add_setting("initial", &initial_);
  }
  // No tolerance is needed at the start, because both branches give initial_ there. With slope 2,
  // start_time 1 and initial 5, t = 3 gives 5 + 2 * 2 = 9.
  double value(double t) override { return t < start_ ? initial_ : initial_ + slope_ * (t - start_); }

 private:
  double slope_, start_, initial_;
};

class sine_source : public source {
 public:
  sine_source(const toml_file& f, const std::string& name, const toml::table& t)
      : source(name, "sine", continuous),
        amplitude_(setting(f, t, "amplitude", 1.0)),
        frequency_(setting(f, t, "frequency", std::nullopt)),
        phase_(setting(f, t, "phase", 0.0)),
        bias_(setting(f, t, "bias", 0.0)) {
    add_setting("amplitude", &amplitude_);
    add_setting("frequency", &frequency_);
    add_setting("phase", &phase_);
    add_setting("bias", &bias_);
  }
  double value(double t) override {
    return bias_ + amplitude_ * std::sin(2.0 * std::numbers::pi * frequency_ * t + phase_);
  }

 private:
  double amplitude_, frequency_, phase_, bias_;
};

// High for the first `duty` fraction of each period after `delay`.
class pulse_source : public source {
 public:
  pulse_source(const toml_file& f, const std::string& name, const toml::table& t)
      : source(name, "pulse", continuous),
        amplitude_(setting(f, t, "amplitude", 1.0)),
        period_(setting(f, t, "period", std::nullopt)),
        duty_(setting(f, t, "duty", 0.5)),
        delay_(setting(f, t, "delay", 0.0)),
        base_(setting(f, t, "base", 0.0)) {
    if (!(period_ > 0.0)) f.fail(*t.get("period"), "a pulse's 'period' must be positive");
    if (!(duty_ >= 0.0 && duty_ <= 1.0)) f.fail(*t.get("duty"), "a pulse's 'duty' is a fraction from 0 to 1");
    // Period, duty and delay are not registered: the checks above run just once, here in the
    // constructor.
    add_setting("amplitude", &amplitude_);
    add_setting("base", &base_);
  }
  double value(double t) override {
    if (!reached(t, delay_)) return base_;
    const double cycles = (t - delay_) / period_;
    // The 1e-9 moves a hit that rounding left just short of a period's end into the next period:
    // cycles = 2.9999999999 gives floor 3 and a fraction of -1e-10, which is below a duty of 0.5
    // and so high.
    const double into = cycles - std::floor(cycles + 1e-9);  // the fraction of the period gone
    // The same 1e-9 ends the pulse at a hit that falls a rounding error before the duty edge. The
    // fraction stays below 1 - 1e-9, so duty 1 is high throughout.
    return into < duty_ - 1e-9 ? base_ + amplitude_ : base_;
  }

 private:
  double amplitude_, period_, duty_, delay_, base_;
};

std::shared_ptr<const table_column> read_table(const toml_file& f, const toml::table& t) {
  const auto file = table_path(f, t);
  const auto column = f.string(t, "column");
  try {
    return read_table_file(file, column);
  } catch (const std::invalid_argument& e) {
    // The reader knows nothing of the model file, so its error is thrown again at the "file"
    // setting; table_path has already required that key, so the node exists.
    f.fail(*t.get("file"), e.what());
  }
}

// Before the first row and after the last the end values hold.
class table_source : public source {
 public:
  table_source(const toml_file& f, const std::string& name, const toml::table& t)
      : source(name, "table", continuous), table_(read_table(f, t)) {
    const std::string mode = f.string(t, "interpolation").value_or("linear");
    if (mode != "linear" && mode != "hold") f.fail(*t.get("interpolation"), "'interpolation' is 'linear' or 'hold'");
    linear_ = mode == "linear";
  }
  double value(double t) override {
    // The table has at least one row and its times strictly increase, as read_column ensures.
    // After the two loops row_ is the last row reached, or 0 when t is before the first.
    const auto& x = table_->time;
    // Time only moves forward, so the row found last time is the place to start.
    while (row_ > 0 && !reached(t, x[row_])) --row_;
    while (row_ + 1 < x.size() && reached(t, x[row_ + 1])) ++row_;
    const auto& v = table_->value;
    // t can lie below x[row_] before the first row, or by a rounding error at a later one; the
    // row's own value is used then instead of extrapolating.
    if (t <= x[row_] || row_ + 1 == x.size() || !linear_) return v[row_];
    // Here t lies between two rows. With rows (0, 10) and (2, 20), t = 0.5 gives w = 0.25 and the
    // value 12.5.
    const double w = (t - x[row_]) / (x[row_ + 1] - x[row_]);
    return v[row_] + w * (v[row_ + 1] - v[row_]);
  }

 private:
  std::shared_ptr<const table_column> table_;  // shared by every run of a study
  bool linear_ = true;
  size_t row_ = 0;
};

class expression_source : public source {
 public:
  expression_source(const toml_file& f, const std::string& name, const toml::table& t, message_summary& messages)
      : source(name, "expression", continuous), expression_(f, required(f, t), {"t"}, &t_), messages_(messages) {}
  double value(double t) override {
    t_ = t;
    return expression_.evaluate_at(t, messages_, name());
  }

 private:
  static const toml::node& required(const toml_file& f, const toml::table& t) {
    if (!t.get("expression")) f.fail(t, "'expression' is missing");
    return *t.get("expression");
  }
  // Declared before expression_, which is given its address on construction; value must store the
  // time here before it evaluates.
  double t_ = 0.0;
  expression expression_;
  message_summary& messages_;
};

}  // namespace

std::filesystem::path table_path(const toml_file& f, const toml::table& t) {
  std::filesystem::path file = f.required_string(t, "file");
  return file.is_relative() ? f.path().parent_path() / file : file;
}

std::unique_ptr<configurable_node> make_source(const toml_file& f, const std::string& name, const std::string& type,
                                               const toml::table& t, message_summary& messages) {
  std::unique_ptr<configurable_node> s;
  // Called before a constructor runs, so a misspelt key is named as unknown: 'slop' on a ramp is
  // reported itself, not as a missing 'slope'.
  const auto keys = [&](std::initializer_list<std::string_view> k) { f.only_keys(t, k, fmt::format("a {} source", type)); };
  if (type == "constant") {
    keys({"type", "sample_time", "value"});
    s = std::make_unique<constant_source>(f, name, t);
  } else if (type == "step") {
    keys({"type", "sample_time", "time", "before", "after"});
    s = std::make_unique<step_source>(f, name, t);
  } else if (type == "ramp") {
    keys({"type", "sample_time", "slope", "start_time", "initial"});
    s = std::make_unique<ramp_source>(f, name, t);
  } else if (type == "sine") {
    keys({"type", "sample_time", "amplitude", "frequency", "phase", "bias"});
    s = std::make_unique<sine_source>(f, name, t);
  } else if (type == "pulse") {
    keys({"type", "sample_time", "amplitude", "period", "duty", "delay", "base"});
    s = std::make_unique<pulse_source>(f, name, t);
  } else if (type == "table") {
    keys({"type", "sample_time", "file", "column", "interpolation"});
    s = std::make_unique<table_source>(f, name, t);
  } else if (type == "expression") {
    keys({"type", "sample_time", "expression"});
    s = std::make_unique<expression_source>(f, name, t, messages);
  } else {
    // An unknown type is not an error here; the caller must test for null.
    return nullptr;
  }
  s->read_sample_time(f, t);
  return s;
}

}  // namespace capfront::blocks
