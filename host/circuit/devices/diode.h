// The junction diode (D, .model NAME D): the Shockley law with emission
// coefficient N, reverse breakdown at BV (IBV there), an ohmic series RS,
// the depletion capacitance CJO (VJ, M, FC) and the diffusion charge TT id,
// IS's temperature law by EG and XTI, and shot and flicker noise (KF, AF).
// AREA and M scale it as that many diodes in parallel.
#pragma once

#include "device.h"

#include <memory>
#include <string>
#include <vector>

namespace capfront::circuit {

// The model card's parameters and the instance's, in table order.
parameter_table diode_model_parameters();
parameter_table diode_instance_parameters();

// A diode's values once its model, area and temperature are applied.
struct diode_law {
  double is = 1e-14;    // saturation current, A (area and m applied)
  double nvt = 0.0259;  // N kT/q, V
  double breakdown = unbounded;  // the voltage -vd at which the breakdown term is IS (xbv)
  double gmin = 0.0;
  double cj0 = 0.0, vj = 1.0, m = 0.5, fc = 0.5, tt = 0.0;
};

// The junction at voltage vd: its conduction current and conductance, and
// its charge (depletion and diffusion) with capacitance and slope.
struct diode_point {
  double id, gd, charge, capacitance, slope;
};
diode_point diode_at(const diode_law& law, double vd);

// The law from a model card's values (diode_model_parameters() order), the
// instance's area times m, and the temperatures in kelvin.
diode_law diode_law_of(const device_values& model, double scale, double gmin, double kelvin, double nominal);

std::unique_ptr<device_instance> make_diode(device_setup setup);
std::vector<std::string> diode_internal_nodes(const device_values& model);

}  // namespace capfront::circuit
