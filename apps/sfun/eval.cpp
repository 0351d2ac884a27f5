#include "json_io.h"
#include "json_parameters.h"
#include "message_summary.h"
#include "sample_clock.h"
#include "sfun_commands.h"

#include <fmt/format.h>

#include <istream>
#include <optional>
#include <ostream>

namespace capfront::sfun {
namespace {

using nlohmann::json;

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

// The text of a JSON library error without its "[json.exception...] " tag.
std::string without_tag(const char* what) {
  std::string text = what;
  if (const auto end = text.find("] "); text.starts_with("[json.exception") && end != std::string::npos)
    text.erase(0, end + 2);
  return text;
}

// The block, its clock and the inputs in force: what one line may change.
class eval_session {
 public:
  explicit eval_session(std::shared_ptr<const blocks::block_plugin> plugin) : plugin_(std::move(plugin)) {}

  // Checks the whole line before any of it is applied, so that a line
  // answered with an error leaves parameters, inputs and hits as they were.
  ordered_json answer(const json& request) {
    if (!request.is_object()) throw std::invalid_argument("a line must be a JSON object, not " + json_summary(request));
    for (const auto& [key, value] : request.items())
      if (key != "params" && key != "inputs")
        throw std::invalid_argument("unknown member \"" + key + "\" (a line has \"params\" and \"inputs\")");
    const auto params = request.find("params");
    const auto given = request.find("inputs");
    const std::string owner = block_ ? block_->label() : plugin_->name();

    std::vector<blocks::mx_ptr> new_params;
    if (params != request.end()) new_params = blocks::parameters_from_json(*params, owner);
    std::unique_ptr<blocks::block_instance> fresh;
    if (!block_) {
      if (params == request.end()) throw std::invalid_argument("the first line must give \"params\"");
      fresh = blocks::block_instance::declare(plugin_, std::move(new_params));
    }
    blocks::block_instance& block = fresh ? *fresh : *block_;

    std::vector<std::complex<double>> inputs = inputs_;
    inputs.resize(size_t(block.num_inputs()));
    const auto driven_complex = std::make_unique<bool[]>(inputs.size());
    if (given != request.end())
      blocks::inputs_from_json(*given, inputs, {driven_complex.get(), inputs.size()}, owner);

    if (fresh) {
      // The first line's inputs say which ports are driven by complex signals.
      fresh->complete({driven_complex.get(), inputs.size()});
      const double period = fresh->sample_time() > 0.0 ? fresh->sample_time() : 1.0;
      clock_.emplace(std::vector<blocks::sample_rate>{{period, fresh->sample_time() > 0.0 ? fresh->offset_time() : 0.0}});
      block_ = std::move(fresh);
    } else if (params != request.end()) {
      try {
        block_->set_parameters(std::move(new_params));  // a rejected change keeps the old values
      } catch (const blocks::sample_time_change_error& e) {
        throw blocks::block_error(std::string(e.what()) + "; the old values stay in force");  // and the stream goes on
      }
    }

    inputs_ = std::move(inputs);
    for (size_t k = 0; k < inputs_.size(); ++k) block_->set_input(int(k), inputs_[k]);
    // Hit n comes at offset + n sample periods (at n itself for an
    // inherited or continuous sample time).
    block_->run_outputs(clock_->next().time);
    ordered_json out;
    out["outputs"] = outputs_of(*block_);
    out["messages"] = ordered_json::array();
    for (const auto& m : block_->take_messages()) {
      out["messages"].push_back(m.text);
      summary_.add(m);
    }
    return out;
  }

  std::string summary() const { return summary_.report(); }

 private:
  std::shared_ptr<const blocks::block_plugin> plugin_;
  std::unique_ptr<blocks::block_instance> block_;
  std::optional<blocks::sample_clock> clock_;
  std::vector<std::complex<double>> inputs_;
  blocks::message_summary summary_;
};

}  // namespace

int eval_stream(std::shared_ptr<const blocks::block_plugin> plugin, std::istream& in, std::ostream& out,
                std::ostream& log) {
  eval_session session(std::move(plugin));
  int errors = 0;
  std::string line;
  for (long line_number = 1; std::getline(in, line); ++line_number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    ordered_json answer;
    try {
      answer = session.answer(json::parse(line));
    } catch (const json::parse_error& e) {
      answer = {{"error", "not valid JSON: " + without_tag(e.what())}, {"line", line_number}};
    } catch (const std::exception& e) {
      answer = {{"error", e.what()}, {"line", line_number}};
    }
    if (answer.contains("error")) ++errors;
    out << dump_json(answer) << '\n' << std::flush;
  }
  log << session.summary();
  return errors;
}

}  // namespace capfront::sfun
