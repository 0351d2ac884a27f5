/*
 * Evaluates the Gummel-Poon equations of a bipolar transistor and adds its currents, charges and
 * derivatives to the circuit's equations. law_of turns the parameters into a law for one
 * temperature and size, bipolar_at computes currents and charges from it as jets in vbe and vbc,
 * and the device class maps these to nodes. The equations are written for an NPN; a PNP uses them
 * with voltages and currents negated through sign_. While limiting is on, the device is evaluated
 * at held junction voltages instead of those in y.
 */
#include "bipolar.h"

#include "junction_jets.h"
#include "pn_junction.h"
#include "series_resistances.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

namespace capfront::circuit {

namespace {

// The enumerators index both model_rows and the values read from it, so their order must be that
// of the table: a row added to one has to be added at the same place in the other.
enum model_row {
  IS, BF, NF, VAF, IKF, ISE, NE, BR, NR, VAR, IKR, ISC, NC, RB, IRB, RBM, RE, RC, CJE, VJE, MJE, CJC, VJC, MJC, XCJC,
  FC, TF, XTF, VTF, ITF, TR, XTB, EG, XTI, KF, AF, TNOM
};
const parameter_spec model_rows[] = {
    {"IS", 1e-16, "A", "transport saturation current", 0.0, unbounded, true},
    {"BF", 100.0, "1", "ideal forward current gain", 0.0, unbounded, true},
    {"NF", 1.0, "1", "forward emission coefficient", 0.0, unbounded, true},
    {"VAF", 0.0, "V", "forward Early voltage (0: infinite)", 0.0, unbounded, false, false, "VA"},
    {"IKF", 0.0, "A", "forward knee current (0: infinite)", 0.0, unbounded, false, false, "IK"},
    {"ISE", 0.0, "A", "base-emitter leakage saturation current", 0.0},
    {"NE", 1.5, "1", "base-emitter leakage emission coefficient", 0.0, unbounded, true},
    {"BR", 1.0, "1", "ideal reverse current gain", 0.0, unbounded, true},
    {"NR", 1.0, "1", "reverse emission coefficient", 0.0, unbounded, true},
    {"VAR", 0.0, "V", "reverse Early voltage (0: infinite)", 0.0, unbounded, false, false, "VB"},
    {"IKR", 0.0, "A", "reverse knee current (0: infinite)", 0.0},
    {"ISC", 0.0, "A", "base-collector leakage saturation current", 0.0},
    {"NC", 2.0, "1", "base-collector leakage emission coefficient", 0.0, unbounded, true},
    {"RB", 0.0, "ohm", "base resistance", 0.0},
    {"IRB", 0.0, "A", "current where the base resistance falls halfway to RBM (not modelled: refused when given)", 0.0},
    {"RBM", 0.0, "ohm", "minimum base resistance at high current (not modelled: refused unless equal to RB)", 0.0},
    {"RE", 0.0, "ohm", "emitter resistance", 0.0},
    {"RC", 0.0, "ohm", "collector resistance", 0.0},
    {"CJE", 0.0, "F", "base-emitter zero-bias depletion capacitance", 0.0},
    {"VJE", 0.75, "V", "base-emitter built-in potential", 0.0, unbounded, true, false, "PE"},
    {"MJE", 0.33, "1", "base-emitter junction grading coefficient", 0.0, 1.0, false, false, "ME"},
    {"CJC", 0.0, "F", "base-collector zero-bias depletion capacitance", 0.0},
    {"VJC", 0.75, "V", "base-collector built-in potential", 0.0, unbounded, true, false, "PC"},
    {"MJC", 0.33, "1", "base-collector junction grading coefficient", 0.0, 1.0, false, false, "MC"},
    {"XCJC", 1.0, "1", "fraction of CJC at the internal base", 0.0, 1.0},
    {"FC", 0.5, "1", "coefficient of the forward-bias depletion capacitance", 0.0, 1.0, false, true},
    {"TF", 0.0, "s", "ideal forward transit time", 0.0},
    {"XTF", 0.0, "1", "coefficient of TF's bias dependence", 0.0},
    {"VTF", 0.0, "V", "voltage of TF's dependence on vbc (0: infinite)", 0.0},
    {"ITF", 0.0, "A", "current of TF's dependence on ic", 0.0},
    {"TR", 0.0, "s", "ideal reverse transit time", 0.0},
    {"XTB", 0.0, "1", "forward and reverse gain temperature exponent"},
    {"EG", 1.11, "eV", "energy gap of IS's temperature dependence", 0.0, unbounded, true},
    {"XTI", 3.0, "1", "temperature exponent of IS"},
    {"KF", 0.0, "1", "flicker noise coefficient", 0.0},
    {"AF", 1.0, "1", "flicker noise exponent", 0.0, unbounded, true},
    {"TNOM", 27.0, "degC", "temperature the parameters were measured at (.options tnom when not given)", -pn::zero_celsius},
};

// Has to keep the order of instance_rows, as the model's enumerators do for their table.
enum instance_row { AREA, MULT, OFF, TEMP };
const parameter_spec instance_rows[] = {
    {"AREA", 1.0, "1", "area factor", 0.0, unbounded, true},
    {"M", 1.0, "1", "number of transistors in parallel", 0.0, unbounded, true},
    {"OFF", 0.0, "1", "start the operating point's Newton iterations with the junctions off (0 or 1)", 0.0, 1.0},
    {"TEMP", 27.0, "degC", "the instance's temperature (.options temp when not given)", -pn::zero_celsius},
};

using jet2 = jet<2>;

// Maps both 0 and infinity to 0, so an effect that is switched off drops out of the formulas
// without a branch: VAF = 50 gives 0.02, VAF = 0 gives 0.
double inverse_or_zero(double x) { return x > 0.0 && std::isfinite(x) ? 1.0 / x : 0.0; }

jet2 limited_exp(const jet2& x) {
  const auto e = pn::limited_exp(x.v);
  return apply(x, e.value, e.slope, e.curvature);
}
// is (exp(v / nvt) - 1) as a jet of v.
jet2 junction(const jet2& v, double is, double nvt) {
  return is * (limited_exp((1.0 / nvt) * v) + (-1.0));
}

bipolar_law law_of(const device_values& p, double scale, double gmin, double kelvin, double nominal) {
  bipolar_law law;
  const double vt = pn::thermal_voltage(kelvin), ratio = kelvin / nominal;
  // At kelvin equal to nominal the ratio is 1, so is_ratio = exp(0) * 1 = 1 and gain_ratio = 1,
  // and the parameters apply as given.
  const double is_ratio = std::exp((ratio - 1.0) * p[EG] / vt) * std::pow(ratio, p[XTI]);
  const double gain_ratio = std::pow(ratio, p[XTB]);
  law.is = scale * p[IS] * is_ratio;
  law.bf = p[BF] * gain_ratio;
  law.br = p[BR] * gain_ratio;
  law.nf_vt = p[NF] * vt;
  law.nr_vt = p[NR] * vt;
  // Leakage follows IS's temperature change to the power 1 / NE: with NE = 1.5, an is_ratio of 8
  // gives 8^(2/3) = 4, which is then divided by gain_ratio.
  law.ise = scale * p[ISE] * std::pow(is_ratio, 1.0 / p[NE]) / gain_ratio;
  law.ne_vt = p[NE] * vt;
  law.isc = scale * p[ISC] * std::pow(is_ratio, 1.0 / p[NC]) / gain_ratio;
  law.nc_vt = p[NC] * vt;
  law.inv_vaf = inverse_or_zero(p[VAF]);
  law.inv_var = inverse_or_zero(p[VAR]);
  // The knee current is scaled before it is inverted, so a larger device reaches its knee later:
  // scale 2 and IKF = 0.01 A give 1 / 0.02 = 50.
  law.inv_ikf = inverse_or_zero(scale * p[IKF]);
  law.inv_ikr = inverse_or_zero(scale * p[IKR]);
  law.cje = scale * p[CJE], law.vje = p[VJE], law.mje = p[MJE];
  // Only the XCJC share of CJC belongs to the inner junction; set_temperature gives the rest to
  // outside_cj_. With XCJC = 0.7 the split is 70 % here and 30 % there.
  law.cjc = scale * p[CJC] * p[XCJC], law.vjc = p[VJC], law.mjc = p[MJC];
  law.fc = p[FC];
  // TF and TR are not scaled: they multiply junction currents that already carry the scale through
  // IS.
  law.tf = p[TF], law.xtf = p[XTF], law.inv_vtf = inverse_or_zero(p[VTF]), law.itf = scale * p[ITF];
  law.tr = p[TR];
  law.gmin = gmin;
  return law;
}

// One terminal row of the intrinsic transistor: its current and the charge
// whose rate adds to it, both in the NPN frame.
struct terminal {
  jet2 current, charge;
};

// A transistor between the nodes inside its series resistances. Limited iterations run as
// begin_limiting, then evaluations alternating with limit, then end_limiting; in between, residual
// and jacobian use held_ and leave out the charges.
class bipolar final : public device_instance {
 public:
  explicit bipolar(device_setup s)
      : device_instance(s.name), model_(*s.model), instance_(std::move(s.instance)), gmin_(s.gmin),
        sign_(s.model_type == "PNP" ? -1.0 : 1.0) {
    if (model_.given[IRB])
      throw std::invalid_argument("IRB's base resistance law is not modelled; leave IRB out (RB applies)");
    if (model_.given[RBM] && model_[RBM] != model_[RB])
      throw std::invalid_argument("RBM's base resistance law is not modelled; leave RBM out or equal to RB");
    const auto internal = bipolar_internal_nodes(model_);
    // Internal nodes follow the external ones in s.nodes, in the order of bipolar_internal_nodes.
    // With three external nodes, RC = 0 and RB and RE above 0, the inner base is nodes[3] and the
    // inner emitter nodes[4], while the collector keeps its outer node.
    const std::size_t external = s.nodes.size() - internal.size();
    std::size_t next = external;
    int outer[3] = {s.nodes[0], s.nodes[1], s.nodes[2]};
    const double resistance[3] = {model_[RC], model_[RB], model_[RE]};
    for (int k = 0; k < 3; ++k) {
      inner_[k] = resistance[k] > 0.0 ? s.nodes[next++] : outer[k];
      series_.stamp[k] = {outer[k], inner_[k]};
    }
    // The base-collector charge outside the base resistance (1 - XCJC of CJC).
    outside_ = {outer[1], inner_[0]};
    // Runs last in the constructor because it fills law_, the critical voltages, the series
    // conductances and outside_cj_, which the other methods read.
    set_temperature(s.kelvin, s.nominal_kelvin);
  }

  std::vector<std::pair<int, int>> pattern() const override {
    std::vector<std::pair<int, int>> where;
    // The order of positions here is a contract: jacobian and charge_jacobian write bare values in
    // sequence, series resistances first, then the outside charge, then the core, under the same
    // conditions.
    series_.pattern(where);
    if (outside_cj_ > 0.0) outside_.pattern(where);
    square_pattern(inner_, where);
    return where;
  }

  void residual(const double* y, const double* yp, double* F) noexcept override {
    series_.add_currents(y, F);
    if (outside_cj_ > 0.0 && !limiting_) {
      const auto d = pn::depletion_charge(sign_ * outside_.across(y), outside_cj_, law_.vjc, law_.mjc, law_.fc);
      // No sign is needed on the rate: negating both voltage and current for a PNP cancels, so
      // only the capacitance's argument is in the NPN frame.
      outside_.add_current(d.capacitance * outside_.across(yp), F);
    }
    const double vbe = voltage(y, 1, 2), vbc = voltage(y, 1, 0);
    if (limiting_) {
      // Evaluates at the held voltages and extends the currents along their tangent to the
      // voltages in y. This matches the slopes jacobian takes at the same point, and it keeps a
      // far-off guess out of the exponentials: held at 0.7 V with vbe = 0.9 V, the current is that
      // at 0.7 V plus 0.2 V times the slope.
      const auto rows = terminals(held_[0], held_[1]);
      for (int r = 0; r < 3; ++r) {
        const auto& i = rows[r].current;
        add(r, i.v + i.g[0] * (vbe - held_[0]) + i.g[1] * (vbc - held_[1]), F);
      }
      return;
    }
    const auto rows = terminals(vbe, vbc);
    const double rate[2] = {voltage(yp, 1, 2), voltage(yp, 1, 0)};
    for (int r = 0; r < 3; ++r) {
      const auto& q = rows[r].charge;
      // The charge's rate by the chain rule: dq/dvbe times vbe' plus dq/dvbc times vbc'.
      add(r, rows[r].current.v + q.g[0] * rate[0] + q.g[1] * rate[1], F);
    }
  }

  void jacobian(const double* y, const double* yp, double cj, double* values) noexcept override {
    values = series_.values(values);
    const double vbe = limiting_ ? held_[0] : voltage(y, 1, 2), vbc = limiting_ ? held_[1] : voltage(y, 1, 0);
    // A null yp, or limiting, means zero rates, so the terms with second derivatives vanish.
    const double rate[2] = {yp && !limiting_ ? voltage(yp, 1, 2) : 0.0, yp && !limiting_ ? voltage(yp, 1, 0) : 0.0};
    if (outside_cj_ > 0.0) {
      // The entries are written even while limiting, as zeros, because skipping them would shift
      // the values that follow against pattern().
      const auto d = limiting_ ? pn::depletion{0.0, 0.0, 0.0}
                               : pn::depletion_charge(sign_ * outside_.across(y), outside_cj_, law_.vjc, law_.mjc, law_.fc);
      const double outside_rate = yp && !limiting_ ? sign_ * outside_.across(yp) : 0.0;
      values = outside_.values(cj * d.capacitance + d.slope * outside_rate, values);
    }
    const auto rows = terminals(vbe, vbc);
    for (int r = 0; r < 3; ++r) {
      double p[2];
      for (int k = 0; k < 2; ++k) {
        const auto& q = rows[r].charge;
        p[k] = rows[r].current.g[k];
        // The charge current g * rate depends on the voltages twice: through the rate, which gives
        // cj * g, and through g itself, which gives the second derivatives times the rates.
        if (!limiting_) p[k] += cj * q.g[k] + q.h[k][0] * rate[0] + q.h[k][1] * rate[1];
      }
      values = core_values(r, p, values);
    }
  }

  void charge_jacobian(const double* y, double* values) noexcept override {
    values = series_.values(values, true);
    if (outside_cj_ > 0.0)
      values = outside_.values(
          pn::depletion_charge(sign_ * outside_.across(y), outside_cj_, law_.vjc, law_.mjc, law_.fc).capacitance, values);
    // Takes the voltages from y even while limiting is on; the values fill the same positions as
    // jacobian's.
    const auto rows = terminals(voltage(y, 1, 2), voltage(y, 1, 0));
    for (int r = 0; r < 3; ++r) {
      const double p[2] = {rows[r].charge.g[0], rows[r].charge.g[1]};
      values = core_values(r, p, values);
    }
  }

  void differential(std::vector<int>& rows, std::vector<int>& unknowns) const override {
    if (!has_charge()) return;
    for (int k : inner_)
      if (k >= 0) rows.push_back(k), unknowns.push_back(k);
    // With RB = 0 the outer base is also the inner one, so the same index can be listed twice.
    if (outside_cj_ > 0.0 && outside_.p >= 0) rows.push_back(outside_.p), unknowns.push_back(outside_.p);
  }
  std::vector<junction_state> charged_junctions() const override {
    std::vector<junction_state> states;
    if (law_.cje > 0.0 || law_.tf > 0.0) states.push_back({inner_[1], inner_[2], std::nullopt});
    if (law_.cjc > 0.0 || law_.tr > 0.0) states.push_back({inner_[1], inner_[0], std::nullopt});
    if (outside_cj_ > 0.0) states.push_back({outside_.p, outside_.n, std::nullopt});
    return states;
  }

  void begin_limiting(const double* y) noexcept override {
    limiting_ = true;
    // OFF starts both junctions from 0 V whatever y holds; otherwise the first held point is the
    // starting guess itself.
    held_[0] = instance_[OFF] != 0.0 ? 0.0 : voltage(y, 1, 2);
    held_[1] = instance_[OFF] != 0.0 ? 0.0 : voltage(y, 1, 0);
  }
  bool limit(const double* y) noexcept override {
    const double proposed[2] = {voltage(y, 1, 2), voltage(y, 1, 0)};
    const double nvt[2] = {law_.nf_vt, law_.nr_vt};
    bool held_back = false;
    for (int k = 0; k < 2; ++k) {
      // The step is measured from the voltage held last, so begin_limiting must have set held_. A
      // result of true means that at least one junction was kept short of y, and the iteration is
      // not yet solving for y itself.
      const double next = pn::limit_junction(proposed[k], held_[k], nvt[k], critical_[k]);
      held_back = held_back || next != proposed[k];
      held_[k] = next;
    }
    return held_back;
  }
  void end_limiting() noexcept override { limiting_ = false; }

  void set_temperature(double kelvin, double nominal) override {
    // Both overrides have to come before law_of, and the critical voltages after it, since they
    // depend on the adjusted saturation current.
    if (instance_.given[TEMP]) kelvin = instance_[TEMP] + pn::zero_celsius;  // the instance's own, over the circuit's
    if (model_.given[TNOM]) nominal = model_[TNOM] + pn::zero_celsius;
    const double scale = instance_[AREA] * instance_[MULT];
    law_ = law_of(model_, scale, gmin_, kelvin, nominal);
    critical_[0] = pn::critical_voltage(law_.is, law_.nf_vt);
    critical_[1] = pn::critical_voltage(law_.is, law_.nr_vt);
    const double resistance[3] = {model_[RC], model_[RB], model_[RE]};
    // Size divides a resistance: scale 2 with RB = 100 ohm gives 0.02 S. A resistance of 0 gets no
    // conductance because its inner and outer nodes are the same.
    for (int k = 0; k < 3; ++k) series_.g[k] = resistance[k] > 0.0 ? scale / resistance[k] : 0.0;
    outside_cj_ = scale * model_[CJC] * (1.0 - model_[XCJC]);
    kelvin_ = kelvin;
  }

  std::vector<noise_source> noise_sources(const double* y) const override {
    const auto at = bipolar_at(law_, voltage(y, 1, 2), voltage(y, 1, 0));
    const double q2 = 2.0 * pn::electron_charge;
    // Shot noise is 2 q |I|, and the base adds KF |ib|^AF as flicker noise. The magnitudes are
    // needed because either current can be negative, and they make the NPN frame irrelevant.
    std::vector<noise_source> sources{
        {name() + " collector shot", inner_[0], inner_[2], q2 * std::abs(at.ic.v)},
        {name() + " base shot", inner_[1], inner_[2], q2 * std::abs(at.ib.v), model_[KF] * std::pow(std::abs(at.ib.v), model_[AF])}};
    series_.add_noise(sources, name(), {" rc thermal", " rb thermal", " re thermal"}, kelvin_);
    return sources;
  }

  std::vector<std::string_view> quantity_names() const override { return {"ic", "ib", "ie", "vbe", "vbc"}; }
  double quantity(std::size_t k, const double* y) const override {
    const double vbe = voltage(y, 1, 2), vbc = voltage(y, 1, 0);
    const auto at = bipolar_at(law_, vbe, vbc);
    // The order must be that of quantity_names. The signs return to the circuit's frame, and ie is
    // minus the sum of the others because all three currents count as flowing into the device.
    const double values[] = {sign_ * at.ic.v, sign_ * at.ib.v, -sign_ * (at.ic.v + at.ib.v), sign_ * vbe, sign_ * vbc};
    return k < 5 ? values[k] : 0.0;
  }
  std::string state_text(const double* y) const override {
    return fmt::format("{}: vbe = {:.6g} V, vbc = {:.6g} V", name(), sign_ * voltage(y, 1, 2), sign_ * voltage(y, 1, 0));
  }

 private:
  bool has_charge() const { return law_.cje > 0.0 || law_.cjc > 0.0 || law_.tf > 0.0 || law_.tr > 0.0 || outside_cj_ > 0.0; }

  // v(inner a) - v(inner b) in the NPN frame (0 collector, 1 base, 2 emitter).
  double voltage(const double* v, int a, int b) const {
    return sign_ * ((inner_[a] >= 0 ? v[inner_[a]] : 0.0) - (inner_[b] >= 0 ? v[inner_[b]] : 0.0));
  }
  void add(int r, double current, double* F) const {
    if (inner_[r] >= 0) F[inner_[r]] += sign_ * current;
  }
  // Row r's entries by (collector, base, emitter) from its partials by (vbe, vbc).
  double* core_values(int r, const double p[2], double* values) const {
    // A row on the reference node writes nothing and does not advance the pointer; grounded
    // columns are left out likewise.
    if (inner_[r] < 0) return values;
    // With vbe = vb - ve and vbc = vb - vc, a collector voltage acts through -vbc, the base
    // through both and the emitter through -vbe. Partials of 3 and 2 give -2, 5 and -3, which sum
    // to 0. The sign of a PNP enters twice and cancels.
    const double by[3] = {-p[1], p[0] + p[1], -p[0]};
    for (int col = 0; col < 3; ++col)
      if (inner_[col] >= 0) *values++ = by[col];
    return values;
  }
  std::array<terminal, 3> terminals(double vbe, double vbc) const {
    // The emitter takes minus the sum of the other two, and each charge appears once with either
    // sign, so currents and charges over the three terminals sum to zero.
    const auto at = bipolar_at(law_, vbe, vbc);
    return {terminal{at.ic, -1.0 * at.qbc}, terminal{at.ib, at.qbe + at.qbc},
            terminal{-1.0 * (at.ic + at.ib), -1.0 * at.qbe}};
  }

  device_values model_, instance_;
  double gmin_, sign_;
  int inner_[3] = {-1, -1, -1};  // collector, base, emitter inside their resistances
  series_resistances<3> series_;  // RC, RB, RE
  branch_stamp outside_;
  double outside_cj_ = 0.0, kelvin_ = 300.15;
  bipolar_law law_;
  double critical_[2] = {0, 0};
  bool limiting_ = false;
  // The junction voltages used while limiting, base-emitter then base-collector, in the NPN frame.
  double held_[2] = {0, 0};
};

}  // namespace

parameter_table bipolar_model_parameters() { return model_rows; }
parameter_table bipolar_instance_parameters() { return instance_rows; }

bipolar_point bipolar_at(const bipolar_law& p, double vbe_value, double vbc_value) {
  // Index 0 is vbe and index 1 is vbc in the derivatives of every jet below, which is the order
  // the device class relies on.
  const jet2 vbe = jet2::variable(vbe_value, 0), vbc = jet2::variable(vbc_value, 1);
  const jet2 ibf = junction(vbe, p.is, p.nf_vt), ibr = junction(vbc, p.is, p.nr_vt);
  const jet2 ile = junction(vbe, p.ise, p.ne_vt), ilc = junction(vbc, p.isc, p.nc_vt);
  // The base charge: q1 of the Early voltages, q2 of the knee currents.
  const jet2 q1 = reciprocal(jet2::constant(1.0) - p.inv_vaf * vbc - p.inv_var * vbe);
  const jet2 q2 = p.inv_ikf * ibf + p.inv_ikr * ibr;
  // Without Early or knee effects q1 = 1 and q2 = 0, so qb = 1. With q1 = 1 and q2 = 2 the root is
  // 3 and qb = 2, which halves the transport current.
  const jet2 qb = 0.5 * q1 * (sqrt(4.0 * q2 + 1.0) + 1.0);
  const jet2 transport = (ibf - ibr) / qb;
  bipolar_point out;
  // Currents count as flowing into the terminals. What the base-collector junction carries enters
  // at the base and leaves at the collector, so those terms are subtracted here and added to ib,
  // gmin's included.
  out.ic = transport - (1.0 / p.br) * ibr - ilc - p.gmin * vbc;
  out.ib = (1.0 / p.bf) * ibf + ile + (1.0 / p.br) * ibr + ilc + p.gmin * (vbe + vbc);
  // TF grows by XTF (ibf / (ibf + ITF))^2 exp(vbc / 1.44 VTF).
  jet2 tf = jet2::constant(p.tf);
  if (p.tf > 0.0 && p.xtf > 0.0) {
    jet2 share = jet2::constant(1.0);
    // Without ITF the share stays 1; forming the fraction would then divide 0 by 0 at ibf = 0.
    // With ibf equal to ITF the fraction is 0.5 and the share 0.25, so XTF = 2 and a bias of 1
    // raise TF by half.
    if (p.itf > 0.0) {
      const jet2 fraction = ibf / (ibf + p.itf);
      share = fraction * fraction;
    }
    const jet2 bias = p.inv_vtf > 0.0 ? exp((p.inv_vtf / 1.44) * vbc) : jet2::constant(1.0);
    tf = p.tf * (p.xtf * share * bias + 1.0);
  }
  out.qbe = depletion(vbe, p.cje, p.vje, p.mje, p.fc) + tf * ibf / qb;
  out.qbc = depletion(vbc, p.cjc, p.vjc, p.mjc, p.fc) + p.tr * ibr;
  return out;
}

std::unique_ptr<device_instance> make_bipolar(device_setup setup) { return std::make_unique<bipolar>(std::move(setup)); }

std::vector<std::string> bipolar_internal_nodes(const device_values& model) {
  // The constructor hands out nodes by the same tests in the same order, so the two must change
  // together.
  std::vector<std::string> names;
  if (model[RC] > 0.0) names.push_back("collector");
  if (model[RB] > 0.0) names.push_back("base");
  if (model[RE] > 0.0) names.push_back("emitter");
  return names;
}

}  // namespace capfront::circuit
