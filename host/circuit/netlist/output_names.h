// The names of a circuit's outputs, as .print, .save and .meas write them
// and as a circuit block's table gives them: v(n), v(a,b), the AC forms
// vm|vp|vr|vi|vdb(...), i(Vname), i(Lname), and a component's variable
// nname.var (x1.n1.i11 for an instance inside a subcircuit).
#pragma once

#include "netlist.h"
#include "netlist_lines.h"

#include <cstddef>
#include <string>
#include <vector>

namespace capfront::circuit {

// The forms an output name takes, for messages.
inline constexpr const char* output_name_forms =
    "v(n), v(a,b), vm|vp|vr|vi|vdb(...), i(Vname), i(Lname) or Nname.var";

// One output name read: the request (its operands lower-cased as written,
// nodes not yet named in any subcircuit's scope, no location), or what is
// wrong and the token at fault.
struct output_name_reading {
  output_request request;
  std::string error;         // empty when the name was read
  std::size_t at_fault = 0;  // the token the error names
  bool more = false;         // a whole text: one name, then more after it
};

// The output name that starts at t[j]; `j` moves past it.
output_name_reading read_output_name(const std::vector<token>& t, std::size_t& j);
// The whole of `text` as one output name.
output_name_reading output_named(const std::string& text);

}  // namespace capfront::circuit
