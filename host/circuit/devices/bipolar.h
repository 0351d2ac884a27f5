// The bipolar transistor (Q, .model NAME NPN or PNP): Gummel-Poon as SPICE
// has it. Transport current (ibf - ibr) / qb with the base charge qb of the
// Early voltages VAF, VAR and the knee currents IKF, IKR; the ideal base
// currents ibf / BF and ibr / BR and the leakage ISE (NE), ISC (NC); series
// RB, RC, RE; the depletion charges CJE (VJE, MJE) and CJC (VJC, MJC, the
// part XCJC at the internal base, the rest at the external one), the
// diffusion charges TF (modulated by XTF, VTF, ITF) and TR; IS, BF, BR, ISE
// and ISC by temperature (EG, XTI, XTB); shot, flicker (KF, AF) and thermal
// noise. A value of 0 for VAF, VAR, IKF, IKR or VTF stands for infinity, as
// SPICE reads it.
#pragma once

#include "device.h"
#include "jet.h"

#include <memory>
#include <string>
#include <vector>

namespace capfront::circuit {

parameter_table bipolar_model_parameters();
parameter_table bipolar_instance_parameters();

// The law in the NPN frame, area and temperature applied.
struct bipolar_law {
  double is = 1e-16, bf = 100, br = 1, nf_vt = 0.0259, nr_vt = 0.0259;
  double ise = 0, ne_vt = 0.0388, isc = 0, nc_vt = 0.0517;
  double inv_vaf = 0, inv_var = 0, inv_ikf = 0, inv_ikr = 0;
  double cje = 0, vje = 0.75, mje = 0.33, cjc = 0, vjc = 0.75, mjc = 0.33, fc = 0.5;
  double tf = 0, xtf = 0, inv_vtf = 0, itf = 0, tr = 0;
  double gmin = 0;
};

// The intrinsic transistor at (vbe, vbc): the currents into its collector
// and base, and its base-emitter and base-collector charges, each with its
// partials by (vbe, vbc).
struct bipolar_point {
  jet<2> ic, ib, qbe, qbc;
};
bipolar_point bipolar_at(const bipolar_law& law, double vbe, double vbc);

std::unique_ptr<device_instance> make_bipolar(device_setup setup);
std::vector<std::string> bipolar_internal_nodes(const device_values& model);

}  // namespace capfront::circuit
