// The .model cards of a netlist checked against their types' parameter
// tables (through the device registry), and found for the elements that
// name them: first in the subcircuit instance the element was read in, then
// in each one around it, then at the top.
#pragma once

#include "device_registry.h"
#include "netlist.h"

#include <map>
#include <string>

namespace capfront::circuit {

class model_library {
 public:
  // Throws elaboration_error at the card (an unknown type, a name defined
  // twice in one scope) or at the parameter (unknown, out of its range).
  explicit model_library(const netlist& n);

  struct model {
    const device_type* type;
    device_values values;
    const model_card* card;
  };
  // The model element `e` names, of a type its letter takes. Throws
  // elaboration_error at the element.
  const model& find(const element& e) const;

 private:
  std::map<std::string, model> models_;  // by scope, then "/", then name
};

// The element's instance parameters (AREA, M=, OFF ...) checked against its
// type's table. Throws elaboration_error at the element.
device_values instance_values(const element& e, const device_type& type);

}  // namespace capfront::circuit
