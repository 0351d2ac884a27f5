#include "json_io.h"
#include "json_parameters.h"
#include "message_summary.h"
#include "sfun_commands.h"

#include <fmt/format.h>

#include <istream>
#include <ostream>

namespace capfront::sfun {
namespace {

ordered_json outputs_of(const blocks::block_instance& block) {
  ordered_json outputs = ordered_json::array();
  for (int k = 0; k < block.num_outputs(); ++k) {
    const auto y = block.output(k);
    if (block.output_is_complex(k))
      outputs.push_back({y.real(), y.imag()});
    else
      outputs.push_back(y.real());
  }
  return outputs;
}

}  // namespace

int eval_stream(std::shared_ptr<const blocks::block_plugin> plugin, std::istream& in, std::ostream& out,
                std::ostream& log) {
  std::unique_ptr<blocks::block_instance> block;
  blocks::message_summary summary;
  std::vector<std::complex<double>> inputs;
  long hit = 0;
  int errors = 0;
  std::string line;
  for (long line_number = 1; std::getline(in, line); ++line_number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    ordered_json answer;
    try {
      const auto request = nlohmann::json::parse(line);
      if (!request.is_object()) throw std::invalid_argument("a line must be a JSON object");
      for (const auto& [key, value] : request.items())
        if (key != "params" && key != "inputs")
          throw std::invalid_argument("unknown key \"" + key + "\" (expected \"params\" and \"inputs\")");
      if (request.contains("params")) {
        auto params = parameters_from_json(request["params"]);
        if (block)
          block->set_parameters(std::move(params));
        else
          block = std::make_unique<blocks::block_instance>(plugin, std::move(params));
      } else if (!block) {
        throw std::invalid_argument("the first line must give \"params\"");
      }
      inputs.resize(size_t(block->num_inputs()));
      if (request.contains("inputs")) {
        const auto& given = request["inputs"];
        if (!given.is_array() || given.size() != inputs.size())
          throw std::invalid_argument(fmt::format("{} has {} input ports; \"inputs\" must list {} values",
                                                  block->name(), inputs.size(), inputs.size()));
        for (size_t k = 0; k < inputs.size(); ++k)
          inputs[k] = input_from_json(given[k], fmt::format("input {}", k));
      }
      for (size_t k = 0; k < inputs.size(); ++k) block->set_input(int(k), inputs[k]);
      // Hit n comes at n sample periods (at n itself for an inherited or
      // continuous sample time).
      const double period = block->sample_time() > 0.0 ? block->sample_time() : 1.0;
      block->run_outputs(double(hit) * period + block->offset_time());
      ++hit;
      answer["outputs"] = outputs_of(*block);
      answer["messages"] = ordered_json::array();
      for (const auto& m : block->take_messages()) {
        answer["messages"].push_back(m.text);
        summary.add(m);
      }
    } catch (const nlohmann::json::exception& e) {
      answer = {{"error", fmt::format("line {}: not valid JSON: {}", line_number, e.what())}};
    } catch (const std::exception& e) {
      answer = {{"error", fmt::format("line {}: {}", line_number, e.what())}};
    }
    if (answer.contains("error")) ++errors;
    out << dump_json(answer) << '\n' << std::flush;
  }
  log << summary.report();
  return errors;
}

}  // namespace capfront::sfun
