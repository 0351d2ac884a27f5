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
#include <span>
#include <string_view>
#include <vector>

namespace capfront::blocks {

class message_summary;

// One kind of built-in block: its type name, the keys its table may hold,
// a line saying what it does, and how it is built from its table (with the
// model's message summary, for what goes wrong during the run).
struct builtin_type {
  std::string_view type;
  std::vector<std::string_view> keys;
  std::string_view summary;
  std::unique_ptr<configurable_node> (*make)(const toml_file&, const std::string& name, const toml::table&,
                                             message_summary& messages);
};

// The built-in blocks of each family: stateless helpers (here), blocks with
// discrete memory (discrete_blocks.cpp) and with continuous states
// (continuous_blocks.cpp).
std::span<const builtin_type> helper_block_types();
std::span<const builtin_type> discrete_block_types();
std::span<const builtin_type> continuous_block_types();

// The "numerator" and "denominator" of a transfer function, in descending
// powers, as b and a of equal length with a[0] = 1. Fails at the place of a
// missing coefficient, a leading denominator coefficient of 0, or a
// numerator of higher order than the denominator.
struct coefficient_ratio {
  std::vector<double> b, a;
};
coefficient_ratio read_proper_ratio(const toml_file& file, const toml::table& table);

// Every built-in type name, for messages.
std::vector<std::string> builtin_type_names();

// The built-in block of type `type` from its table in the model file, or
// null when `type` is no built-in block. A function block's value that is
// not finite is reported to `messages`.
std::unique_ptr<configurable_node> make_builtin(const toml_file& file, const std::string& name,
                                                const std::string& type, const toml::table& table,
                                                message_summary& messages);

}  // namespace capfront::blocks
