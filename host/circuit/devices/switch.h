// The voltage-controlled switch (S, .model NAME SW) and the current-
// controlled one (W, .model NAME CSW): a resistance RON when on, ROFF when
// off, with hysteresis as SPICE defines it: off to on where the control
// rises above VT + VH (IT + IH), on to off where it falls below VT - VH
// (IT - IH), the mode kept between. Each crossing is a switching function
// whose zero the transient locates, and an event "s1: off → on".
#pragma once

#include "device.h"

#include <memory>

namespace capfront::circuit {

parameter_table voltage_switch_parameters();  // SW: VT VH RON ROFF
parameter_table current_switch_parameters();  // CSW: IT IH RON ROFF
parameter_table switch_instance_parameters();  // ON, OFF

std::unique_ptr<device_instance> make_switch(device_setup setup);

}  // namespace capfront::circuit
