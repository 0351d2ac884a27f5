/*
 * Evaluates a four-terminal square-law MOSFET for a Newton-style circuit solver: currents,
 * charges, their derivatives, noise and reported quantities. Construction resolves the nodes and
 * calls set_temperature, which fills the constants that terminals() later reads. terminals()
 * expresses channel, bulk junctions and overlap capacitances as jets of (vgs, vds, vbs), and the
 * solver-facing methods assemble rows from it. P-channel devices are computed as N-channel ones,
 * with sign_ applied to voltages going in and to the residual's currents coming out. Values must
 * be written in the order pattern() reports.
 */
#include "mosfet.h"

#include "junction_jets.h"
#include "pn_junction.h"
#include "series_resistances.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <stdexcept>

namespace capfront::circuit {

namespace {

// Positions must match the rows of model_rows, since parameters are read by these indices.
enum model_row {
  LEVEL, VTO, KP, GAMMA, PHI, LAMBDA, RD, RS, CBD, CBS, IS, JS, PB, CGSO, CGDO, CGBO, CJ, MJ, CJSW, MJSW, FC, TOX, U0,
  KF, AF, TNOM
};
const parameter_spec model_rows[] = {
    {"LEVEL", 1.0, "1", "model level: 1 only", 1.0, 1.0},
    {"VTO", 0.0, "V", "zero-bias threshold voltage", -unbounded, unbounded, false, false, "VT0"},
    {"KP", 2e-5, "A/V^2", "transconductance parameter", 0.0, unbounded, true},
    {"GAMMA", 0.0, "V^0.5", "bulk threshold parameter", 0.0},
    {"PHI", 0.6, "V", "surface potential", 0.0, unbounded, true},
    {"LAMBDA", 0.0, "1/V", "channel-length modulation", 0.0},
    {"RD", 0.0, "ohm", "drain ohmic resistance", 0.0},
    {"RS", 0.0, "ohm", "source ohmic resistance", 0.0},
    {"CBD", 0.0, "F", "zero-bias bulk-drain junction capacitance (else CJ by AD, CJSW by PD)", 0.0},
    {"CBS", 0.0, "F", "zero-bias bulk-source junction capacitance (else CJ by AS, CJSW by PS)", 0.0},
    {"IS", 1e-14, "A", "bulk junction saturation current (else JS by AD and AS)", 0.0},
    {"JS", 0.0, "A/m^2", "bulk junction saturation current per area", 0.0},
    {"PB", 0.8, "V", "bulk junction potential", 0.0, unbounded, true},
    {"CGSO", 0.0, "F/m", "gate-source overlap capacitance per metre of width", 0.0},
    {"CGDO", 0.0, "F/m", "gate-drain overlap capacitance per metre of width", 0.0},
    {"CGBO", 0.0, "F/m", "gate-bulk overlap capacitance per metre of length", 0.0},
    {"CJ", 0.0, "F/m^2", "zero-bias bulk junction bottom capacitance per area", 0.0},
    {"MJ", 0.5, "1", "bulk junction bottom grading coefficient", 0.0, 1.0},
    {"CJSW", 0.0, "F/m", "zero-bias bulk junction sidewall capacitance per metre of perimeter", 0.0},
    {"MJSW", 0.5, "1", "bulk junction sidewall grading coefficient", 0.0, 1.0},
    {"FC", 0.5, "1", "coefficient of the forward-bias depletion capacitance", 0.0, 1.0, false, true},
    {"TOX", 1e-7, "m", "oxide thickness: refused when given (its intrinsic gate capacitance is not modelled)", 0.0,
     unbounded, true},
    {"U0", 600.0, "cm^2/Vs", "surface mobility (read with TOX only, which is refused)", 0.0, unbounded, true, false, "UO"},
    {"KF", 0.0, "1", "flicker noise coefficient", 0.0},
    {"AF", 1.0, "1", "flicker noise exponent", 0.0, unbounded, true},
    {"TNOM", 27.0, "degC", "temperature the parameters were measured at (.options tnom when not given)", -pn::zero_celsius},
};

// MULT is the position of the row named M; the other names match their rows.
enum instance_row { W, L, AD, AS, PD, PS, MULT, OFF, TEMP };
const parameter_spec instance_rows[] = {
    {"W", 100e-6, "m", "channel width", 0.0, unbounded, true},
    {"L", 100e-6, "m", "channel length", 0.0, unbounded, true},
    {"AD", 0.0, "m^2", "drain diffusion area", 0.0},
    {"AS", 0.0, "m^2", "source diffusion area", 0.0},
    {"PD", 0.0, "m", "drain junction perimeter", 0.0},
    {"PS", 0.0, "m", "source junction perimeter", 0.0},
    {"M", 1.0, "1", "number of transistors in parallel", 0.0, unbounded, true},
    {"OFF", 0.0, "1", "accepted for SPICE's sake; the operating point starts from its own guess", 0.0, 1.0},
    {"TEMP", 27.0, "degC", "the instance's temperature (.options temp when not given)", -pn::zero_celsius},
};

using jet3 = jet<3>;


// The square law in normal mode (vds >= 0).
jet3 normal_current(const mosfet_law& p, const jet3& vgs, const jet3& vds, const jet3& vbs) {
  // sqrt(PHI - vbs), continued along its tangent at vbs = 0 for a forward-
  // biased source junction, and no lower than zero.
  const double root0 = std::sqrt(p.phi);
  // The tangent form avoids the square root's infinite slope at vbs = PHI and its negative
  // argument beyond. With PHI = 0.6 the line starts at 0.7746 and reaches zero at vbs = 1.2, where
  // the next line holds it with zero derivatives.
  jet3 root = vbs.v <= 0.0 ? sqrt(jet3::constant(p.phi) - vbs) : (-0.5 / root0) * vbs + root0;
  if (root.v < 0.0) root = jet3::constant(0.0);
  // Subtracting sqrt(PHI) makes the threshold equal VTO at vbs = 0. With VTO = 1, GAMMA = 0.5, PHI
  // = 0.6 and vbs = -1.8, the root is 1.549 and the threshold 1 + 0.5 * 0.775 = 1.387 V.
  const jet3 vth = p.gamma * (root + (-std::sqrt(p.phi))) + p.vto;
  const jet3 overdrive = vgs - vth;
  if (overdrive.v <= 0.0) return jet3::constant(0.0);
  const jet3 modulation = p.lambda * vds + 1.0;
  // Saturation and the linear region agree at vds = overdrive, both giving half beta times
  // overdrive squared. With beta = 2e-4, LAMBDA = 0 and an overdrive of 2 V, vds = 1 gives 3e-4 A
  // and vds = 3 gives 4e-4 A.
  if (overdrive.v <= vds.v) return (0.5 * p.beta) * overdrive * overdrive * modulation;
  return p.beta * vds * (overdrive - 0.5 * vds) * modulation;
}

class mosfet final : public device_instance {
 public:
  explicit mosfet(device_setup s)
      : device_instance(s.name), model_(*s.model), instance_(std::move(s.instance)), gmin_(s.gmin),
        sign_(s.model_type == "PMOS" ? -1.0 : 1.0) {
    // The test is on whether TOX was given, so the table's default value does not trigger the
    // exception.
    if (model_.given[TOX])
      throw std::invalid_argument("TOX gives the gate an intrinsic (Meyer) capacitance, which is not modelled; leave TOX "
                                  "out and give KP and the overlap capacitances CGSO, CGDO, CGBO");
    // Inner nodes follow the external ones in s.nodes, drain before source. With only RS positive,
    // five nodes less one internal name start next at 4, so the inner source is nodes[4] and the
    // drain stays the external node.
    const auto internal = mosfet_internal_nodes(model_);
    std::size_t next = s.nodes.size() - internal.size();
    const int drain = s.nodes[0], gate = s.nodes[1], source = s.nodes[2], bulk = s.nodes[3];
    node_[0] = model_[RD] > 0.0 ? s.nodes[next++] : drain;
    node_[1] = gate;
    node_[2] = model_[RS] > 0.0 ? s.nodes[next++] : source;
    node_[3] = bulk;
    series_.stamp[0] = {drain, node_[0]};
    series_.stamp[1] = {source, node_[2]};
    // The node map and series stamps do not depend on temperature; the electrical constants do get
    // set here, so this call must precede any evaluation.
    set_temperature(s.kelvin, s.nominal_kelvin);
  }

  // The series resistances come first, then the square block over the inner nodes. jacobian and
  // charge_jacobian advance their value pointer through the same sequence, so a change here needs
  // the same change there.
  std::vector<std::pair<int, int>> pattern() const override {
    std::vector<std::pair<int, int>> where;
    series_.pattern(where);
    square_pattern(node_, where);
    return where;
  }

  void residual(const double* y, const double* yp, double* F) noexcept override {
    series_.add_currents(y, F);
    const auto rows = terminals(y);
    const auto rate = rates(yp);
    for (int r = 0; r < 4; ++r) {
      const auto& q = rows[r].charge;
      // Conduction current plus dq/dt by the chain rule. The rates come from rates() in the order
      // vgs, vds, vbs, matching the jets' variables, and are already in the NMOS frame.
      const double i = rows[r].current.v + q.g[0] * rate[0] + q.g[1] * rate[1] + q.g[2] * rate[2];
      if (node_[r] >= 0) F[node_[r]] += sign_ * i;
    }
  }

  void jacobian(const double* y, const double* yp, double cj, double* values) noexcept override {
    values = series_.values(values);
    const auto rows = terminals(y);
    // Without yp the rates are zero and the curvature terms vanish, leaving conductance plus cj
    // times capacitance.
    const auto rate = yp ? rates(yp) : std::array<double, 3>{0, 0, 0};
    for (int r = 0; r < 4; ++r) {
      std::array<double, 3> p;
      const auto& q = rows[r].charge;
      for (int k = 0; k < 3; ++k)
        p[k] = rows[r].current.g[k] + cj * q.g[k] + q.h[k][0] * rate[0] + q.h[k][1] * rate[1] + q.h[k][2] * rate[2];
      values = core_values(r, p, values);
    }
  }

  // Writes dQ/dv alone into the same slots jacobian uses, the series entries included, so both
  // arrays share one layout.
  void charge_jacobian(const double* y, double* values) noexcept override {
    values = series_.values(values, true);
    const auto rows = terminals(y);
    for (int r = 0; r < 4; ++r) values = core_values(r, rows[r].charge.g, values);
  }

  // With no capacitance the device contributes purely algebraic equations and names nothing.
  // Otherwise each non-ground inner node is listed as both row and unknown.
  void differential(std::vector<int>& rows, std::vector<int>& unknowns) const override {
    if (!has_charge_) return;
    for (int k : node_)
      if (k >= 0) rows.push_back(k), unknowns.push_back(k);
  }

  void set_temperature(double kelvin, double nominal) override {
    if (instance_.given[TEMP]) kelvin = instance_[TEMP] + pn::zero_celsius;  // the instance's own, over the circuit's
    if (model_.given[TNOM]) nominal = model_[TNOM] + pn::zero_celsius;
    (void)nominal;  // level 1's parameters are taken as given at every temperature but the junctions' vt
    const double m = instance_[MULT], w = instance_[W], l = instance_[L];
    // M and the W/L ratio are folded into beta, so the channel code needs no geometry. The default
    // W and L are equal, giving beta = KP for M = 1.
    law_ = {sign_ * model_[VTO], m * model_[KP] * w / l,  // a PMOS threshold is negative, positive in the NMOS frame
            model_[GAMMA], model_[PHI], model_[LAMBDA]};
    vt_ = pn::thermal_voltage(kelvin);
    // A single nonzero area switches both junctions to JS. With JS = 1e-2, AD = 1e-10 and AS = 0,
    // the drain gets 1e-12 A and the source zero, leaving gmin alone to conduct there.
    const bool by_area = model_[JS] > 0.0 && (instance_[AD] > 0.0 || instance_[AS] > 0.0);
    is_drain_ = m * (by_area ? model_[JS] * instance_[AD] : model_[IS]);
    is_source_ = m * (by_area ? model_[JS] * instance_[AS] : model_[IS]);
    // A CBD that was given wins even when it is zero; CJ times the area is used only in its
    // absence. The sidewall parts below are added in either case.
    cbd_ = m * (model_.given[CBD] ? model_[CBD] : model_[CJ] * instance_[AD]);
    cbs_ = m * (model_.given[CBS] ? model_[CBS] : model_[CJ] * instance_[AS]);
    cjsw_drain_ = m * model_[CJSW] * instance_[PD];
    cjsw_source_ = m * model_[CJSW] * instance_[PS];
    // Gate-source and gate-drain overlaps run along the width, the gate-bulk overlap along the
    // length.
    cgs_ = m * model_[CGSO] * w, cgd_ = m * model_[CGDO] * w, cgb_ = m * model_[CGBO] * l;
    // A zero resistance would divide by zero; its inner node is then the terminal itself, so a
    // conductance of zero is enough.
    series_.g[0] = model_[RD] > 0.0 ? m / model_[RD] : 0.0;
    series_.g[1] = model_[RS] > 0.0 ? m / model_[RS] : 0.0;
    // Must be refreshed whenever a capacitance above changes, since differential() decides by it.
    has_charge_ = cbd_ > 0 || cbs_ > 0 || cjsw_drain_ > 0 || cjsw_source_ > 0 || cgs_ > 0 || cgd_ > 0 || cgb_ > 0;
    kelvin_ = kelvin;
  }

  std::vector<noise_source> noise_sources(const double* y) const override {
    const auto rows = terminals(y);
    // The current is the drain row's, so it includes the bulk-drain junction, while gm is the
    // channel's alone because that junction does not depend on vgs. At gm = 1e-3 S and 300.15 K
    // the thermal density is about 1.1e-23 A^2/Hz.
    const double id = rows[0].current.v, gm = rows[0].current.g[0];
    std::vector<noise_source> sources{{name() + " channel thermal", node_[0], node_[2],
                                       8.0 / 3.0 * pn::boltzmann * kelvin_ * std::abs(gm),
                                       model_[KF] * std::pow(std::abs(id), model_[AF]), 1.0}};
    series_.add_noise(sources, name(), {" rd thermal", " rs thermal"}, kelvin_);
    return sources;
  }

  std::vector<std::string_view> quantity_names() const override { return {"id", "vgs", "vds", "vbs", "gm", "gds"}; }
  double quantity(std::size_t k, const double* y) const override {
    const auto rows = terminals(y);
    // Currents and voltages get sign_ back to the circuit's polarity; gm and gds do not, as a
    // ratio of two flipped quantities is unchanged. gds is the whole drain row's slope, the
    // bulk-drain junction and its gmin included.
    const double values[] = {sign_ * rows[0].current.v, sign_ * voltage(y, 1), sign_ * voltage(y, 0),
                             sign_ * voltage(y, 3),    rows[0].current.g[0], rows[0].current.g[1]};
    return k < 6 ? values[k] : 0.0;
  }
  std::string state_text(const double* y) const override {
    return fmt::format("{}: vgs = {:.6g} V, vds = {:.6g} V, vbs = {:.6g} V", name(), sign_ * voltage(y, 1),
                       sign_ * voltage(y, 0), sign_ * voltage(y, 3));
  }

 private:
  struct terminal {
    jet3 current, charge;
  };

  // v(node k) - v(source) in the NMOS frame (0 drain, 1 gate, 2 source, 3 bulk).
  double voltage(const double* v, int k) const {
    // Grounded nodes have negative indices and read as 0 V. Applied to yp instead of y, the same
    // function yields voltage rates.
    return sign_ * ((node_[k] >= 0 ? v[node_[k]] : 0.0) - (node_[2] >= 0 ? v[node_[2]] : 0.0));
  }
  std::array<double, 3> rates(const double* yp) const { return {voltage(yp, 1), voltage(yp, 0), voltage(yp, 3)}; }

  // The current into each terminal and the charge whose rate adds to it.
  std::array<terminal, 4> terminals(const double* y) const {
    const jet3 vgs = jet3::variable(voltage(y, 1), 0), vds = jet3::variable(voltage(y, 0), 1);
    const jet3 vbs = jet3::variable(voltage(y, 3), 2);
    const jet3 vbd = vbs - vds, vgd = vgs - vds, vgb = vgs - vbs;
    const jet3 ids = channel_current(law_, vgs, vds, vbs);
    const jet3 ibd = shunted_junction(vbd, is_drain_, vt_, gmin_), ibs = shunted_junction(vbs, is_source_, vt_, gmin_);
    const double pb = model_[PB], mj = model_[MJ], mjsw = model_[MJSW], fc = model_[FC];
    // Bottom and sidewall charges are computed separately because their grading coefficients
    // differ, though they share PB and FC.
    const jet3 qbd = depletion(vbd, cbd_, pb, mj, fc) + depletion(vbd, cjsw_drain_, pb, mjsw, fc);
    const jet3 qbs = depletion(vbs, cbs_, pb, mj, fc) + depletion(vbs, cjsw_source_, pb, mjsw, fc);
    const jet3 qgs = cgs_ * vgs, qgd = cgd_ * vgd, qgb = cgb_ * vgb;
    // Each branch appears in two rows with opposite signs, so currents and charges cancel over the
    // four terminals. The gate row has no conduction current, only overlap charge.
    return {terminal{ids - ibd, -1.0 * (qbd + qgd)}, terminal{jet3::constant(0.0), qgs + qgd + qgb},
            terminal{-1.0 * (ids + ibs), -1.0 * (qbs + qgs)}, terminal{ibd + ibs, qbd + qbs - qgb}};
  }

  // Row r's entries by (drain, gate, source, bulk) from its partials by (vgs, vds, vbs).
  double* core_values(int r, const std::array<double, 3>& p, double* values) const {
    if (node_[r] < 0) return values;
    // The source column is minus the sum of the others, because raising the source lowers vgs, vds
    // and vbs together. Grounded columns are skipped without leaving a gap.
    const double by[4] = {p[1], p[0], -(p[0] + p[1] + p[2]), p[2]};
    for (int col = 0; col < 4; ++col)
      if (node_[col] >= 0) *values++ = by[col];
    return values;
  }

  device_values model_, instance_;
  double gmin_, sign_;
  int node_[4] = {-1, -1, -1, -1};  // drain and source inside RD and RS, gate, bulk
  series_resistances<2> series_;    // RD, RS
  mosfet_law law_;
  double vt_ = 0.0259, is_drain_ = 0, is_source_ = 0, cbd_ = 0, cbs_ = 0, cjsw_drain_ = 0, cjsw_source_ = 0;
  double cgs_ = 0, cgd_ = 0, cgb_ = 0, kelvin_ = 300.15;
  bool has_charge_ = false;
};

}  // namespace

parameter_table mosfet_model_parameters() { return model_rows; }
parameter_table mosfet_instance_parameters() { return instance_rows; }

jet<3> channel_current(const mosfet_law& law, const jet<3>& vgs, const jet<3>& vds, const jet<3>& vbs) {
  // Below zero the bulk voltage is also re-referenced, so the body effect follows the end acting
  // as source. For VTO = 1, beta = 2e-4, LAMBDA = 0, vgs = 1, vds = -2 and vbs = -2, the law sees
  // 3, 2 and 0 and the result is -4e-4 A.
  if (vds.v >= 0.0) return normal_current(law, vgs, vds, vbs);
  // The drain is the source: the same law from the other end, reversed.
  return -1.0 * normal_current(law, vgs - vds, -1.0 * vds, vbs - vds);
}

std::unique_ptr<device_instance> make_mosfet(device_setup setup) { return std::make_unique<mosfet>(std::move(setup)); }

// The names depend only on RD and RS, and their order fixes which appended node becomes the inner
// drain.
std::vector<std::string> mosfet_internal_nodes(const device_values& model) {
  std::vector<std::string> names;
  if (model[RD] > 0.0) names.push_back("drain");
  if (model[RS] > 0.0) names.push_back("source");
  return names;
}

}  // namespace capfront::circuit
