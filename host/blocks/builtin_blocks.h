// The helper blocks a block diagram needs around the plug-ins:
//   gain        in -> out = gain·in
//   sum         in1..inN -> out, signed by "signs" ("+-" by default "++")
//   product     in1..inN -> out ("inputs", by default 2)
//   complex_parts  in -> real, imag, magnitude, angle (radians)
//   demodulator in -> out, the phasor's component along "reference_phase":
//               re(in)·cos(phase) + im(in)·sin(phase)
//   function    u1..uN and t -> out, an expression of the real parts ("inputs", by default 1)
// Their sample time is inherited from what drives them unless "sample_time"
// is given.
#pragma once

#include "configurable_node.h"

#include <memory>

namespace capfront::blocks {

class message_summary;

// The built-in block of type `type` from its table in the model file, or
// null when `type` is no built-in block. A function block's value that is
// not finite is reported to `messages`.
std::unique_ptr<configurable_node> make_builtin(const toml_file& file, const std::string& name,
                                                const std::string& type, const toml::table& table,
                                                message_summary& messages);

}  // namespace capfront::blocks
