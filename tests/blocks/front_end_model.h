// The front end of the worked examples as a block of a model file, for the
// tests and the benchmarks of the block-diagram host.
#pragma once

#include <string>

namespace capfront::test {

// The front end of the worked example as a model-file block, with its
// inputs from constant sources (C1 = 1.1 pF, C2 = 1.0 pF, trim codes 3 and
// 5, mode 0); `sample_time` is its dialog parameter, `wires` more
// connections (each a quoted string and a comma).
inline std::string front_end_model(const std::string& sample_time, const std::string& wires = "") {
  return R"(connections = [
  "v.out -> front_end.excitation_amplitude", "c1.out -> front_end.sense_capacitance_1",
  "c2.out -> front_end.sense_capacitance_2", "mode.out -> front_end.hr_wr_mode",
  "t1.out -> front_end.trim_code_1", "t2.out -> front_end.trim_code_2",
  "a.out -> front_end.diffamp_input_amplitude",
)" + wires + R"(
]
[blocks.front_end]
plugin = "Arbolin"
[blocks.front_end.parameters]
transformer = [2e-3, 2e-3, 4e-3, 5e-12, 5e-12, 20e-12, 20e-12, 1e-12, 0.95]
tias = [100e-12, 100e-12, 10e-12, 1e-12, 1e5, 1e-3]
diffamp = [1e3, 10e3, 100e3, 10e-9, 100e-12]
sample_time = )" + sample_time + R"(
[blocks.v]
type = "constant"
value = 1
[blocks.c1]
type = "constant"
value = 1.1e-12
[blocks.c2]
type = "constant"
value = 1.0e-12
[blocks.mode]
type = "constant"
value = 0
[blocks.t1]
type = "constant"
value = 3
[blocks.t2]
type = "constant"
value = 5
[blocks.a]
type = "constant"
value = 1e-3
)";
}

}  // namespace capfront::test
