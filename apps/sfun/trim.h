// sfun trim: the pair of trim codes that nulls a front end's bridge, found
// by evaluating the block itself, exactly over the whole grid of codes.
#pragma once

#include "block_declaration.h"
#include "block_instance.h"

#include <nlohmann/json.hpp>

#include <complex>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace capfront::sfun {

// The input ports of the two trim codes and the output port whose
// magnitude the trim nulls.
struct trim_ports {
  int code_1, code_2, output;
};

// The trim ports of `block` (trim_code_1, trim_code_2, front_end_output),
// by name from its declaration file; throws std::invalid_argument naming
// the block when it has no trim inputs.
trim_ports trim_ports_of(const blocks::block_declaration& declaration, const blocks::block_instance& block);

// The block's output at a pair of codes: each call is one sample hit.
class trim_evaluator {
 public:
  trim_evaluator(blocks::block_instance& block, trim_ports ports) : block_(block), ports_(ports) {}
  std::complex<double> operator()(int64_t code_1, int64_t code_2);
  long long hits() const { return hits_; }
  const blocks::block_instance& block() const { return block_; }

 private:
  blocks::block_instance& block_;
  trim_ports ports_;
  long long hits_ = 0;
};

struct trim_point {
  int64_t code_1, code_2;
  std::complex<double> output;
  double magnitude;  // |output|
};

// The codes 0 <= code_1, code_2 <= max_code with the least magnitude of
// the output (ties: the smaller code_1, then the smaller code_2), exact
// over the whole grid. `progress` hears each finished code_1.
trim_point find_trim(trim_evaluator& evaluate, int64_t max_code, const std::function<void(int64_t)>& progress = {});

// The same by evaluating every pair: for checking find_trim on small grids.
trim_point scan_trim(trim_evaluator& evaluate, int64_t max_code);

// Draws log10 of the magnitude over the grid (a sample of at most about
// 400 by 400 codes) as a PNG heat map with the optimum marked.
void plot_trim(trim_evaluator& evaluate, int64_t max_code, const trim_point& optimum,
               const std::filesystem::path& png);

// One part trimmed: the block initialised with `params` and `inputs` (as in
// sfun eval; the trim inputs' values are not used), the optimum, the output
// at codes 0 and 0, and the change for one more step of each code from the
// optimum. `progress` shows a bar on a terminal; a non-empty `plot` draws the
// heat map.
struct trim_result {
  trim_point optimum;
  std::complex<double> untrimmed;
  std::complex<double> per_step[2];
};
trim_result trim_part(std::shared_ptr<const blocks::block_plugin> plugin, const blocks::block_declaration& declaration,
                      const nlohmann::json& params, const nlohmann::json& inputs, int64_t max_code, bool progress,
                      const std::filesystem::path& plot = {});

// The whole command: initialises the block with `params` and `inputs` (as
// in sfun eval; the trim inputs' values are not used), finds the trim and
// answers one JSON object; with a non-empty `plot`, also draws the heat map.
std::string trim_block(std::shared_ptr<const blocks::block_plugin> plugin, const nlohmann::json& params,
                       const nlohmann::json& inputs, int64_t max_code, const std::filesystem::path& plot);

}  // namespace capfront::sfun
