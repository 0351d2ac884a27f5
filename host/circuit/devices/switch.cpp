/*
 * Models a resistor whose conductance takes one of two values, chosen by a mode flag that follows
 * a control voltage or current with hysteresis. residual() and jacobian() use the conductance of
 * the mode in force, so within a mode the device is linear. After the constructor the flag changes
 * only through set_modes(): next_modes() proposes its value for a solution, and switching()
 * measures how far the control is from the level that would flip it.
 */
#include "switch.h"

#include "branch_stamp.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace capfront::circuit {

namespace {

// Both models in one order: threshold, hysteresis, on and off resistance.
enum model_row { THRESHOLD, HYSTERESIS, RON, ROFF };
// ROFF's default is 1/gmin (1e12 ohm at the default gmin), taken at setup.
const parameter_spec voltage_rows[] = {
    {"VT", 0.0, "V", "threshold voltage"},
    {"VH", 0.0, "V", "hysteresis voltage: on above VT + VH, off below VT - VH", 0.0},
    {"RON", 1.0, "ohm", "on resistance", 0.0, unbounded, true},
    {"ROFF", 1e12, "ohm", "off resistance (1/gmin when not given)", 0.0, unbounded, true},
};
const parameter_spec current_rows[] = {
    {"IT", 0.0, "A", "threshold current"},
    {"IH", 0.0, "A", "hysteresis current: on above IT + IH, off below IT - IH", 0.0},
    {"RON", 1.0, "ohm", "on resistance", 0.0, unbounded, true},
    {"ROFF", 1e12, "ohm", "off resistance (1/gmin when not given)", 0.0, unbounded, true},
};
enum instance_row { ON, OFF };
const parameter_spec instance_rows[] = {
    {"ON", 0.0, "1", "start on where the control is inside the hysteresis (1)", 0.0, 1.0},
    {"OFF", 0.0, "1", "start off where the control is inside the hysteresis (the default)", 0.0, 1.0},
};

class switch_device final : public device_instance {
 public:
  explicit switch_device(device_setup s) : device_instance(s.name) {
    const auto& m = *s.model;
    branch_ = {s.nodes[0], s.nodes[1]};
    // Both kinds of control end up as a difference that across() can read, a current being taken
    // against ground, so switching() and next_modes() need not know which model they serve.
    if (s.controls.empty())
      control_ = {s.nodes[2], s.nodes[3]};
    else
      control_ = {s.controls[0], -1};
    threshold_ = m[THRESHOLD];
    hysteresis_ = m[HYSTERESIS];
    on_ = 1.0 / m[RON];
    // With no ROFF on the model the table's 1e12 is passed over and gmin itself is the
    // conductance: a gmin of 1e-9 gives 1e9 ohm.
    off_ = m.given[ROFF] ? 1.0 / m[ROFF] : s.gmin;
    // The starting mode matters only between the two levels; beyond them next_modes() gives the
    // same answer from either mode.
    mode_[0] = s.instance[ON] != 0.0 ? 1 : 0;
  }

  std::vector<std::pair<int, int>> pattern() const override {
    std::vector<std::pair<int, int>> where;
    branch_.pattern(where);
    return where;
  }
  void residual(const double* y, const double*, double* F) noexcept override {
    branch_.add_current(conductance() * branch_.across(y), F);
  }
  void jacobian(const double*, const double*, double, double* values) noexcept override {
    branch_.values(conductance(), values);
  }
  // No charge is stored, but the zeros are still written, to match the entries pattern() declared.
  void charge_jacobian(const double*, double* values) noexcept override { branch_.values(0.0, values); }

  int switching_count() const override { return 1; }
  // Off: the control less the turn-on level; on: less the turn-off level.
  void switching(const double* y, double* g) const noexcept override {
    // With VT = 1 and VH = 0.2 this is c - 1.2 while off and c - 0.8 while on, so a flip also
    // moves the zero.
    g[0] = control_.across(y) - (threshold_ + (mode_[0] ? -hysteresis_ : hysteresis_));
  }
  std::span<const std::int32_t> modes() const override { return mode_; }
  void set_modes(std::span<const std::int32_t> flags) override { mode_[0] = flags[0]; }
  void next_modes(const double* y, std::span<std::int32_t> next) const noexcept override {
    const double c = control_.across(y);
    // The comparisons are strict, so a control exactly on a level keeps its mode.
    next[0] = mode_[0] ? (c < threshold_ - hysteresis_ ? 0 : 1) : (c > threshold_ + hysteresis_ ? 1 : 0);
  }
  std::string mode_name(std::span<const std::int32_t> flags) const override { return flags[0] ? "on" : "off"; }

  std::vector<std::string_view> quantity_names() const override { return {"i", "g"}; }
  double quantity(std::size_t k, const double* y) const override {
    return k == 0 ? conductance() * branch_.across(y) : conductance();
  }

 private:
  double conductance() const { return mode_[0] ? on_ : off_; }

  branch_stamp branch_, control_;  // the control: v(nc+) - v(nc-), or a branch current and ground
  double threshold_ = 0.0, hysteresis_ = 0.0, on_ = 1.0, off_ = 1e-12;
  std::array<std::int32_t, 1> mode_{0};
};

}  // namespace

parameter_table voltage_switch_parameters() { return voltage_rows; }
parameter_table current_switch_parameters() { return current_rows; }
parameter_table switch_instance_parameters() { return instance_rows; }

std::unique_ptr<device_instance> make_switch(device_setup setup) {
  return std::make_unique<switch_device>(std::move(setup));
}

}  // namespace capfront::circuit
