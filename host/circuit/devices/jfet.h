// The junction FET (J, .model NAME NJF or PJF, level 1): Shichman and
// Hodges' square law with Parker and Skellern's doping-tail parameter B,
// channel-length modulation LAMBDA, drain and source swapping roles where
// vds turns negative; series RD and RS; the two gate junctions (IS, N) with
// their depletion charges CGS and CGD (PB, FC; the junctions abrupt, their
// grading 1/2, their emission coefficient 1). VTO is negative for
// either channel (a depletion device), as SPICE reads it.
#pragma once

#include "device.h"
#include "jet.h"

#include <memory>
#include <string>
#include <vector>

namespace capfront::circuit {

parameter_table jfet_model_parameters();
parameter_table jfet_instance_parameters();

struct jfet_law {
  double vto = -2.0, beta = 1e-4, lambda = 0.0, b = 1.0, pb = 1.0;
};
// The channel's drain current by (vgs, vds), in the NJF frame.
jet<2> jfet_channel(const jfet_law& law, const jet<2>& vgs, const jet<2>& vds);

std::unique_ptr<device_instance> make_jfet(device_setup setup);
std::vector<std::string> jfet_internal_nodes(const device_values& model);

}  // namespace capfront::circuit
