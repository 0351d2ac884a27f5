/*
 * Turns a junction FET's node voltages into terminal currents, charges and their derivatives for a
 * Newton-style circuit solver. The constructor maps the nodes and has set_temperature derive the
 * scaled constants; residual, the Jacobians, noise and reporting then go through terminals(),
 * which evaluates channel and gate junctions as jets of (vgs, vds). Both polarities share one set
 * of equations: voltage() applies sign_ on the way in, and the residual applies it again on the
 * way out. The Jacobian methods write values in the order in which pattern() lists positions.
 */
#include "jfet.h"

#include "junction_jets.h"
#include "pn_junction.h"
#include "series_resistances.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace capfront::circuit {

namespace {

// Enumerators and table rows must stay in the same order, since values are read by these
// positions.
enum model_row { VTO, BETA, LAMBDA, RD, RS, CGS, CGD, PB, IS, FC, B, KF, AF, TNOM };
const parameter_spec model_rows[] = {
    {"VTO", -2.0, "V", "threshold (pinch-off) voltage", -unbounded, unbounded, false, false, "VT0"},
    {"BETA", 1e-4, "A/V^2", "transconductance parameter", 0.0, unbounded, true},
    {"LAMBDA", 0.0, "1/V", "channel-length modulation", 0.0},
    {"RD", 0.0, "ohm", "drain ohmic resistance", 0.0},
    {"RS", 0.0, "ohm", "source ohmic resistance", 0.0},
    {"CGS", 0.0, "F", "zero-bias gate-source junction capacitance", 0.0},
    {"CGD", 0.0, "F", "zero-bias gate-drain junction capacitance", 0.0},
    {"PB", 1.0, "V", "gate junction potential", 0.0, unbounded, true},
    {"IS", 1e-14, "A", "gate junction saturation current", 0.0},
    {"FC", 0.5, "1", "coefficient of the forward-bias depletion capacitance", 0.0, 1.0, false, true},
    {"B", 1.0, "1", "doping tail parameter (1: the plain square law)", 0.0},
    {"KF", 0.0, "1", "flicker noise coefficient", 0.0},
    {"AF", 1.0, "1", "flicker noise exponent", 0.0, unbounded, true},
    {"TNOM", 27.0, "degC", "temperature the parameters were measured at (.options tnom when not given)", -pn::zero_celsius},
};

// MULT indexes the row named M.
enum instance_row { AREA, MULT, OFF, TEMP };
const parameter_spec instance_rows[] = {
    {"AREA", 1.0, "1", "area factor", 0.0, unbounded, true},
    {"M", 1.0, "1", "number of transistors in parallel", 0.0, unbounded, true},
    {"OFF", 0.0, "1", "accepted for SPICE's sake; the operating point starts from its own guess", 0.0, 1.0},
    {"TEMP", 27.0, "degC", "the instance's temperature (.options temp when not given)", -pn::zero_celsius},
};

using jet2 = jet<2>;


// The law in normal mode (vds >= 0), as ngspice's manual gives it.
jet2 normal_channel(const jfet_law& p, const jet2& vgs, const jet2& vds) {
  const jet2 vgst = vgs + (-p.vto);
  if (vgst.v <= 0.0) return jet2::constant(0.0);
  const jet2 beta = p.beta * (p.lambda * vds + 1.0);
  const double bfac = (1.0 - p.b) / (p.pb - p.vto);
  // Both branches meet at vds = vgst, and the LAMBDA factor is in both, so the current has no jump
  // there. With VTO = -2, BETA = 1e-4, B = 1, LAMBDA = 0 and vgs = 0, vds = 1 gives 1e-4 * (4 - 1)
  // = 3e-4 A, while vds = 2 gives 4e-4 A from either formula.
  if (vgst.v >= vds.v)
    return beta * vds * (vds * (bfac * vds + (-p.b)) + vgst * ((3.0 * bfac) * (vgst - vds) + 2.0 * p.b));
  return beta * vgst * vgst * (bfac * vgst + p.b);
}

class jfet final : public device_instance {
 public:
  explicit jfet(device_setup s)
      : device_instance(s.name), model_(*s.model), instance_(std::move(s.instance)), gmin_(s.gmin),
        sign_(s.model_type == "PJF" ? -1.0 : 1.0) {
    // Internal nodes sit at the tail of s.nodes, in the order jfet_internal_nodes names them. With
    // RD and RS both positive there are five nodes and next starts at 3: the inner drain is
    // nodes[3], the inner source nodes[4]. A zero resistance makes the inner node the terminal
    // itself.
    const auto internal = jfet_internal_nodes(model_);
    std::size_t next = s.nodes.size() - internal.size();
    node_[0] = model_[RD] > 0.0 ? s.nodes[next++] : s.nodes[0];
    node_[1] = s.nodes[1];
    node_[2] = model_[RS] > 0.0 ? s.nodes[next++] : s.nodes[2];
    series_.stamp[0] = {s.nodes[0], node_[0]};
    series_.stamp[1] = {s.nodes[2], node_[2]};
    set_temperature(s.kelvin, s.nominal_kelvin);
  }

  std::vector<std::pair<int, int>> pattern() const override {
    std::vector<std::pair<int, int>> where;
    series_.pattern(where);
    square_pattern(node_, where);
    return where;
  }

  // Adds to F rather than overwriting it. The charge current comes from the chain rule, dq/dt =
  // dq/dvgs * vgs' + dq/dvds * vds', so rate must follow the jets' variable order, vgs first.
  void residual(const double* y, const double* yp, double* F) noexcept override {
    series_.add_currents(y, F);
    const auto rows = terminals(y);
    const double rate[2] = {voltage(yp, 1), voltage(yp, 0)};
    for (int r = 0; r < 3; ++r) {
      const auto& q = rows[r].charge;
      if (node_[r] >= 0) F[node_[r]] += sign_ * (rows[r].current.v + q.g[0] * rate[0] + q.g[1] * rate[1]);
    }
  }

  // No sign_ appears here: it enters once through the voltages and once through the current, and
  // the two cancel in the derivative. A null yp counts as zero rates, which drops the
  // second-derivative terms.
  void jacobian(const double* y, const double* yp, double cj, double* values) noexcept override {
    values = series_.values(values);
    const auto rows = terminals(y);
    const double rate[2] = {yp ? voltage(yp, 1) : 0.0, yp ? voltage(yp, 0) : 0.0};
    for (int r = 0; r < 3; ++r) {
      const auto& q = rows[r].charge;
      std::array<double, 2> p;
      for (int k = 0; k < 2; ++k) p[k] = rows[r].current.g[k] + cj * q.g[k] + q.h[k][0] * rate[0] + q.h[k][1] * rate[1];
      values = core_values(r, p, values);
    }
  }

  void charge_jacobian(const double* y, double* values) noexcept override {
    values = series_.values(values, true);
    const auto rows = terminals(y);
    for (int r = 0; r < 3; ++r) values = core_values(r, rows[r].charge.g, values);
  }

  // Lists rows and unknowns only where a charge exists; the charges hang on the inner nodes, so
  // terminals outside RD and RS are not named.
  void differential(std::vector<int>& rows, std::vector<int>& unknowns) const override {
    if (cgs_ == 0.0 && cgd_ == 0.0) return;
    for (int k : node_)
      if (k >= 0) rows.push_back(k), unknowns.push_back(k);
  }

  void set_temperature(double kelvin, double nominal) override {
    if (instance_.given[TEMP]) kelvin = instance_[TEMP] + pn::zero_celsius;  // the instance's own, over the circuit's
    (void)nominal;  // the level-1 parameters are taken as given at every temperature but the junctions' vt
    // Parallel area multiplies currents, capacitances and conductances alike. AREA = 2 and M = 3
    // give 6, so RD = 12 ohm becomes 0.5 S.
    const double scale = instance_[AREA] * instance_[MULT];
    law_ = {model_[VTO], scale * model_[BETA], model_[LAMBDA], model_[B], model_[PB]};
    nvt_ = pn::thermal_voltage(kelvin);  // the gate junctions' emission coefficient is 1
    is_ = scale * model_[IS];
    cgs_ = scale * model_[CGS], cgd_ = scale * model_[CGD];
    series_.g[0] = model_[RD] > 0.0 ? scale / model_[RD] : 0.0;
    series_.g[1] = model_[RS] > 0.0 ? scale / model_[RS] : 0.0;
    kelvin_ = kelvin;
  }

  std::vector<noise_source> noise_sources(const double* y) const override {
    const auto rows = terminals(y);
    // Both figures come from the whole drain row, so they include the gate-drain junction and the
    // gmin shunt, not just the channel.
    const double id = rows[0].current.v, gm = rows[0].current.g[0];
    std::vector<noise_source> sources{{name() + " channel thermal", node_[0], node_[2],
                                       8.0 / 3.0 * pn::boltzmann * kelvin_ * std::abs(gm),
                                       model_[KF] * std::pow(std::abs(id), model_[AF]), 1.0}};
    series_.add_noise(sources, name(), {" rd thermal", " rs thermal"}, kelvin_);
    return sources;
  }

  std::vector<std::string_view> quantity_names() const override { return {"id", "ig", "vgs", "vds"}; }
  double quantity(std::size_t k, const double* y) const override {
    const auto rows = terminals(y);
    // voltage() has already applied sign_, so applying it again restores the circuit's own
    // polarity. These are voltages at the inner nodes, without the drops across RD and RS.
    const double values[] = {sign_ * rows[0].current.v, sign_ * rows[1].current.v, sign_ * voltage(y, 1),
                             sign_ * voltage(y, 0)};
    return k < 4 ? values[k] : 0.0;
  }
  std::string state_text(const double* y) const override {
    return fmt::format("{}: vgs = {:.6g} V, vds = {:.6g} V", name(), sign_ * voltage(y, 1), sign_ * voltage(y, 0));
  }

 private:
  struct terminal {
    jet2 current, charge;
  };

  // v(node k) - v(source) in the NJF frame (0 drain, 1 gate, 2 source).
  double voltage(const double* v, int k) const {
    // A negative index is ground and reads as 0 V. For a PJF with its gate 2 V above its source
    // this gives -2 V, which a VTO of -2 just pinches off.
    return sign_ * ((node_[k] >= 0 ? v[node_[k]] : 0.0) - (node_[2] >= 0 ? v[node_[2]] : 0.0));
  }

  // Gives the current into each terminal and the charge whose rate adds to it. Variable 0 is vgs
  // and variable 1 is vds, an order the callers' partials rely on. Each branch enters two rows
  // with opposite signs, so currents and charges sum to zero over the three terminals.
  std::array<terminal, 3> terminals(const double* y) const {
    const jet2 vgs = jet2::variable(voltage(y, 1), 0), vds = jet2::variable(voltage(y, 0), 1);
    const jet2 vgd = vgs - vds;
    const jet2 id = jfet_channel(law_, vgs, vds) + gmin_ * vds;
    const jet2 igs = shunted_junction(vgs, is_, nvt_, gmin_), igd = shunted_junction(vgd, is_, nvt_, gmin_);
    const double m = 0.5, fc = model_[FC];  // abrupt gate junctions
    const jet2 qgs = depletion(vgs, cgs_, law_.pb, m, fc), qgd = depletion(vgd, cgd_, law_.pb, m, fc);
    return {terminal{id - igd, -1.0 * qgd}, terminal{igs + igd, qgs + qgd}, terminal{-1.0 * (id + igs), -1.0 * qgs}};
  }

  // Row r's entries by (drain, gate, source) from its partials by (vgs, vds).
  double* core_values(int r, const std::array<double, 2>& p, double* values) const {
    if (node_[r] < 0) return values;
    // Both controlling voltages are measured from the source, so its column is minus the sum of
    // the other two. Partials of 2e-3 by vgs and 1e-4 by vds give 1e-4, 2e-3 and -2.1e-3.
    const double by[3] = {p[1], p[0], -(p[0] + p[1])};
    for (int col = 0; col < 3; ++col)
      if (node_[col] >= 0) *values++ = by[col];
    return values;
  }

  device_values model_, instance_;
  double gmin_, sign_;
  int node_[3] = {-1, -1, -1};  // drain and source inside RD and RS, gate
  series_resistances<2> series_;  // RD, RS
  jfet_law law_;
  double nvt_ = 0.0259, is_ = 0, cgs_ = 0, cgd_ = 0, kelvin_ = 300.15;
};

}  // namespace

parameter_table jfet_model_parameters() { return model_rows; }
parameter_table jfet_instance_parameters() { return instance_rows; }

jet<2> jfet_channel(const jfet_law& law, const jet<2>& vgs, const jet<2>& vds) {
  if (vds.v >= 0.0) return normal_channel(law, vgs, vds);
  // The jets carry the swap through to the derivatives, which stay with respect to the original
  // vgs and vds. With the default law, vgs = 0 and vds = -1 are evaluated as 1 and 1, giving -5e-4
  // A.
  return -1.0 * normal_channel(law, vgs - vds, -1.0 * vds);  // the drain is the source
}

std::unique_ptr<device_instance> make_jfet(device_setup setup) { return std::make_unique<jfet>(std::move(setup)); }

// Whoever supplies the nodes must append them in this order, drain before source, because the
// constructor consumes them that way.
std::vector<std::string> jfet_internal_nodes(const device_values& model) {
  std::vector<std::string> names;
  if (model[RD] > 0.0) names.push_back("drain");
  if (model[RS] > 0.0) names.push_back("source");
  return names;
}

}  // namespace capfront::circuit
