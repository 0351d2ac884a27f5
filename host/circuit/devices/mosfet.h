// The MOSFET of level 1 (M, .model NAME NMOS or PMOS, LEVEL=1): Shichman and
// Hodges' square law with the body effect (GAMMA, PHI) and channel-length
// modulation (LAMBDA), drain and source swapping roles where vds turns
// negative; series RD and RS; the bulk junctions (IS, or JS by AD and AS)
// with their depletion charges (CBD, CBS, or CJ and CJSW by area and
// perimeter; PB, MJ, MJSW, FC); the overlap capacitances CGSO, CGDO, CGBO.
// KP comes from U0 and TOX where KP is not given. The intrinsic (Meyer) gate
// capacitance is not modelled: only the overlaps charge the gate.
#pragma once

#include "device.h"
#include "jet.h"

#include <memory>
#include <string>
#include <vector>

namespace capfront::circuit {

parameter_table mosfet_model_parameters();
parameter_table mosfet_instance_parameters();

// The channel in the NMOS frame: beta = KP W / L.
struct mosfet_law {
  double vto = 0.0, beta = 2e-5, gamma = 0.0, phi = 0.6, lambda = 0.0;
};
// The drain current by (vgs, vds, vbs), drain and source swapped where vds < 0.
jet<3> channel_current(const mosfet_law& law, const jet<3>& vgs, const jet<3>& vds, const jet<3>& vbs);

std::unique_ptr<device_instance> make_mosfet(device_setup setup);
std::vector<std::string> mosfet_internal_nodes(const device_values& model);

}  // namespace capfront::circuit
