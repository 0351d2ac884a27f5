/*
 * Turns a diode's model card and instance values into its entries in the circuit's equations.
 * diode_law_of() applies area, count and temperature, and diode_at() evaluates the resulting law
 * for the residual, the Jacobians, the noise and the reported quantities. Between begin_limiting()
 * and end_limiting() the residual and jacobian() use the tangent at a held voltage, which limit()
 * moves from one iteration to the next, and leave the charge out. An RS above zero puts an
 * internal node between anode and junction.
 */
#include "diode.h"

#include "branch_stamp.h"
#include "pn_junction.h"

#include <fmt/format.h>

#include <cmath>
#include <memory>

namespace capfront::circuit {

namespace {

// The values are read by these indices, so this list and model_rows must keep the same order.
enum model_row { IS, N, RS, CJO, VJ, M, FC, TT, BV, IBV, EG, XTI, KF, AF, TNOM };
const parameter_spec model_rows[] = {
    {"IS", 1e-14, "A", "saturation current", 0.0, unbounded, true},
    {"N", 1.0, "1", "emission coefficient", 0.0, unbounded, true},
    {"RS", 0.0, "ohm", "ohmic series resistance", 0.0},
    {"CJO", 0.0, "F", "zero-bias junction capacitance", 0.0, unbounded, false, false, "CJ0"},
    {"VJ", 1.0, "V", "junction potential", 0.0, unbounded, true},
    {"M", 0.5, "1", "grading coefficient", 0.0, 1.0},
    {"FC", 0.5, "1", "coefficient of the forward-bias depletion capacitance", 0.0, 1.0, false, true},
    {"TT", 0.0, "s", "transit time", 0.0},
    {"BV", unbounded, "V", "reverse breakdown voltage (infinite: none)", 0.0, unbounded, true},
    {"IBV", 1e-3, "A", "current at the breakdown voltage", 0.0, unbounded, true},
    {"EG", 1.11, "eV", "activation energy", 0.0, unbounded, true},
    {"XTI", 3.0, "1", "saturation current temperature exponent"},
    {"KF", 0.0, "1", "flicker noise coefficient", 0.0},
    {"AF", 1.0, "1", "flicker noise exponent", 0.0, unbounded, true},
    {"TNOM", 27.0, "degC", "temperature the parameters were measured at (.options tnom when not given)", -pn::zero_celsius},
};

// Must match instance_rows in order. The parallel count is MULT because M is taken in model_row,
// and unscoped enumerators share the namespace.
enum instance_row { AREA, MULT, IC, OFF, TEMP };
const parameter_spec instance_rows[] = {
    {"AREA", 1.0, "1", "area factor", 0.0, unbounded, true},
    {"M", 1.0, "1", "number of diodes in parallel", 0.0, unbounded, true},
    {"IC", 0.0, "V", "initial junction voltage under uic"},
    {"OFF", 0.0, "1", "start the operating point's Newton iterations with the junction off (0 or 1)", 0.0, 1.0},
    {"TEMP", 27.0, "degC", "the instance's temperature (.options temp when not given)", -pn::zero_celsius},
};

class diode final : public device_instance {
 public:
  diode(device_setup s)
      : device_instance(s.name), model_(*s.model), instance_(std::move(s.instance)), gmin_(s.gmin) {
    const int anode = s.nodes[0], cathode = s.nodes[1];
    // The third node is the one diode_internal_nodes() asks for when RS is above zero; without it
    // the junction sits directly on the anode.
    const int inner = s.nodes.size() > 2 ? s.nodes[2] : anode;
    junction_ = {inner, cathode};
    if (inner != anode) series_ = {anode, inner};
    set_temperature(s.kelvin, s.nominal_kelvin);
  }

  // The Jacobian methods write by position and must follow this order, series before junction.
  // With no node grounded that is 4 + 4 entries, with the cathode at ground 4 + 1.
  std::vector<std::pair<int, int>> pattern() const override {
    std::vector<std::pair<int, int>> where;
    if (has_series()) series_.pattern(where);
    junction_.pattern(where);
    return where;
  }

  void residual(const double* y, const double* yp, double* F) noexcept override {
    if (has_series()) series_.add_current(series_g_ * series_.across(y), F);
    const double vd = junction_.across(y);
    double i;
    if (limiting_) {
      const auto at = diode_at(law_, held_);
      // With held_ at 0.6 and vd at 0.7 this is id(0.6) + gd(0.6) * 0.1, so the current stays
      // linear in vd however far the iterate jumps.
      i = at.id + at.gd * (vd - held_);
    } else {
      const auto at = diode_at(law_, vd);
      i = at.id + at.capacitance * junction_.across(yp);
    }
    junction_.add_current(i, F);
  }

  void jacobian(const double* y, const double* yp, double cj, double* values) noexcept override {
    if (has_series()) values = series_.values(series_g_, values);
    if (limiting_) {
      junction_.values(diode_at(law_, held_).gd, values);
      return;
    }
    const auto at = diode_at(law_, junction_.across(y));
    const double rate = yp ? junction_.across(yp) : 0.0;
    // The derivative of id + C(vd) * dvd/dt: cj is the change of dvd/dt with vd, and the slope
    // term accounts for C itself changing with vd.
    junction_.values(at.gd + cj * at.capacitance + at.slope * rate, values);
  }

  void charge_jacobian(const double* y, double* values) noexcept override {
    // The series resistance holds no charge, but its zeros keep the junction's values at their
    // positions in the pattern.
    if (has_series()) values = series_.values(0.0, values);
    junction_.values(diode_at(law_, junction_.across(y)).capacitance, values);
  }

  void differential(std::vector<int>& rows, std::vector<int>& unknowns) const override {
    if (law_.cj0 == 0.0 && law_.tt == 0.0) return;
    for (int k : {junction_.p, junction_.n})
      if (k >= 0) rows.push_back(k), unknowns.push_back(k);
  }
  std::vector<junction_state> charged_junctions() const override {
    if (law_.cj0 == 0.0 && law_.tt == 0.0) return {};
    return {{junction_.p, junction_.n, instance_.given[IC] ? std::optional<double>(instance_[IC]) : std::nullopt}};
  }

  void begin_limiting(const double* y) noexcept override {
    limiting_ = true;
    held_ = instance_[OFF] != 0.0 ? 0.0 : junction_.across(y);
  }
  bool limit(const double* y) noexcept override {
    const double proposed = junction_.across(y);
    double next = pn::limit_junction(proposed, held_, law_.nvt, critical_);
    // Begins where the breakdown term's exponent reaches -10: for a breakdown of 50 V and nvt of
    // 0.0259 V, below -49.74 V. The bound of 0 keeps forward voltages out when breakdown is under
    // 10 nvt.
    if (std::isfinite(law_.breakdown) && proposed < std::min(0.0, 10.0 * law_.nvt - law_.breakdown)) {
      // Into breakdown the current grows as fast backwards: the same limit on -(vd + xbv).
      const double back = pn::limit_junction(-(proposed + law_.breakdown), -(held_ + law_.breakdown), law_.nvt, critical_);
      next = -(back + law_.breakdown);
    }
    const bool held_back = next != proposed;
    held_ = next;
    return held_back;
  }
  void end_limiting() noexcept override { limiting_ = false; }

  void set_temperature(double kelvin, double nominal) override {
    if (instance_.given[TEMP]) kelvin = instance_[TEMP] + pn::zero_celsius;  // the instance's own, over the circuit's
    // AREA 2 with M 3 gives 6: IS, IBV and CJO grow sixfold, and an RS of 12 ohm becomes 0.5 S.
    const double scale = instance_[AREA] * instance_[MULT];
    if (model_.given[TNOM]) nominal = model_[TNOM] + pn::zero_celsius;
    law_ = diode_law_of(model_, scale, gmin_, kelvin, nominal);
    critical_ = pn::critical_voltage(law_.is, law_.nvt);
    // Zero means no series branch. That depends on RS and not on temperature, so the pattern
    // survives a temperature change.
    series_g_ = model_[RS] > 0.0 ? scale / model_[RS] : 0.0;
    kelvin_ = kelvin;
  }

  std::vector<noise_source> noise_sources(const double* y) const override {
    const double id = diode_at(law_, junction_.across(y)).id;
    std::vector<noise_source> sources{{name() + " shot", junction_.p, junction_.n, 2.0 * pn::electron_charge * std::abs(id),
                                       model_[KF] * std::pow(std::abs(id), model_[AF]), 1.0}};
    if (has_series()) sources.push_back({name() + " rs thermal", series_.p, series_.n, 4.0 * pn::boltzmann * kelvin_ * series_g_});
    return sources;
  }

  std::vector<std::string_view> quantity_names() const override { return {"id", "vd", "gd", "cd"}; }
  double quantity(std::size_t k, const double* y) const override {
    const auto at = diode_at(law_, junction_.across(y));
    const double values[] = {at.id, junction_.across(y), at.gd, at.capacitance};
    return k < 4 ? values[k] : 0.0;
  }
  std::string state_text(const double* y) const override {
    return fmt::format("{}: vd = {:.6g} V", name(), junction_.across(y));
  }

 private:
  bool has_series() const { return series_g_ > 0.0; }

  device_values model_;
  device_values instance_;
  double gmin_;
  branch_stamp junction_, series_;
  diode_law law_;
  double critical_ = 0.0, series_g_ = 0.0, kelvin_ = 300.15;
  bool limiting_ = false;
  double held_ = 0.0;
};

}  // namespace

parameter_table diode_model_parameters() { return model_rows; }
parameter_table diode_instance_parameters() { return instance_rows; }

diode_point diode_at(const diode_law& law, double vd) {
  const auto forward = pn::limited_exp(vd / law.nvt);
  double id = law.is * (forward.value - 1.0) + law.gmin * vd;
  // The gmin term keeps the conductance from vanishing in reverse bias, where the exponential dies
  // out.
  double gd = law.is * forward.slope / law.nvt + law.gmin;
  double dgd = law.is * forward.curvature / (law.nvt * law.nvt);
  if (std::isfinite(law.breakdown)) {
    // Equals 1 at vd = -breakdown, where the term carries IS. Each derivative by vd flips its
    // sign, hence the minus, plus, minus below.
    const auto reverse = pn::limited_exp(-(law.breakdown + vd) / law.nvt);
    id -= law.is * reverse.value;
    gd += law.is * reverse.slope / law.nvt;
    dgd -= law.is * reverse.curvature / (law.nvt * law.nvt);
  }
  const auto depletion = pn::depletion_charge(vd, law.cj0, law.vj, law.m, law.fc);
  return {id, gd, law.tt * id + depletion.charge, law.tt * gd + depletion.capacitance, law.tt * dgd + depletion.slope};
}

diode_law diode_law_of(const device_values& p, double scale, double gmin, double kelvin, double nominal) {
  diode_law law;
  const double vt = pn::thermal_voltage(kelvin);
  law.nvt = p[N] * vt;
  const double ratio = kelvin / nominal;
  // At the nominal temperature ratio is 1 and both factors are 1. With N 1, EG 1.11 and XTI 3,
  // going from 300.15 K to 310.15 K multiplies IS by about 4.4.
  law.is = scale * p[IS] * std::exp((ratio - 1.0) * p[EG] / law.nvt) * std::pow(ratio, p[XTI] / p[N]);
  if (std::isfinite(p[BV])) {
    // Placed so that the reverse current at -BV is IBV.
    const double ibv = scale * p[IBV];
    // Needs law.is and law.nvt set above. With IS 1e-14, IBV 1e-3, nvt 0.0259 and BV 50, ln(1e11)
    // is 25.33 and breakdown comes to 49.34 V; the scale cancels in the quotient.
    law.breakdown = p[BV] - law.nvt * std::log(ibv / law.is);
  }
  law.gmin = gmin;
  law.cj0 = scale * p[CJO];
  law.vj = p[VJ];
  law.m = p[M];
  law.fc = p[FC];
  // Not scaled, because diode_at() multiplies it by a current that already is.
  law.tt = p[TT];
  return law;
}

std::unique_ptr<device_instance> make_diode(device_setup setup) { return std::make_unique<diode>(std::move(setup)); }

std::vector<std::string> diode_internal_nodes(const device_values& model) {
  // Must stay the same test as the one for series_g_ in set_temperature(), or the node and the
  // series branch would not go together.
  if (model[RS] > 0.0) return {"internal"};
  return {};
}

}  // namespace capfront::circuit
