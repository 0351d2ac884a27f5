// What the block benchmarks share: the front end and filter of the chain
// called as bare functions, and a model file run through the scheduler.
#pragma once

#include "band_pass_response.h"
#include "block_graph.h"
#include "example_parameters.h"
#include "front_end_model.h"
#include "front_end_response.h"
#include "scheduler.h"
#include "test_support.h"

#include <array>
#include <fstream>
#include <string>

namespace capfront::test {

// The chain's models called directly, on the values the model file gives
// the blocks (trim codes 3 and 5 already applied to the dividers).
struct bare_chain {
  bridge_arms arms = {arbolin_transformer[0], arbolin_transformer[1], arbolin_transformer[2],
                      arbolin_transformer[3], arbolin_transformer[4], arbolin_transformer[8],
                      arbolin_transformer[5] + arbolin_transformer[7] * 3,
                      arbolin_transformer[6] + arbolin_transformer[7] * 5};
  tia_stage tia = {tias[0], tias[1], tias[2], tias[3], tias[4], tias[5]};
  diffamp_stage amp = {diffamp[0], diffamp[1], diffamp[2], diffamp[3], diffamp[4]};
  front_end_inputs in = {1.0, 1.1e-12, 1.0e-12, 0.0, 1e-3};
  std::array<double, 14> b = bp_filter;

  band_pass_result hit() const {
    const auto y = front_end_response(&arms, &tia, &amp, &in);
    return band_pass_response(b.data(), y.y_re, y.y_im, y.amplitude);
  }
};

// Writes `text` as NAME in this process's own folder and runs it.
inline blocks::run_result run_model_text(const std::string& name, const std::string& text) {
  const auto file = test_support::private_temp_folder() / name;
  std::ofstream(file) << text;
  auto m = blocks::read_model(file, {{CAPFRONT_BUILD_PLUGIN_DIR}});
  const auto s = blocks::plan_schedule(m);
  return blocks::run_diagram(m, s);
}

}  // namespace capfront::test
