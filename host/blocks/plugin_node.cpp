#include "plugin_node.h"

#include "json_parameters.h"
#include "model_parameters.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <optional>

namespace capfront::blocks {
namespace {

std::vector<std::string> port_names(const std::vector<port_declaration>& ports) {
  std::vector<std::string> names;
  for (const auto& p : ports) names.push_back(p.name);
  return names;
}

nlohmann::json json_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  return v;
}

// TOML as the parameter reader's JSON: numbers as doubles (NaN and the
// infinities as their strings), arrays, tables, strings, true/false.
nlohmann::json to_json(const toml_file& f, const toml::node& n) {
  if (n.is_integer() || n.is_floating_point() || parameter_use(n)) return json_number(f.to_number(n, "a value"));
  if (const auto* s = n.as_string()) return s->get();
  if (const auto* b = n.as_boolean()) return b->get();
  if (const auto* a = n.as_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : *a) out.push_back(to_json(f, e));
    return out;
  }
  if (const auto* t = n.as_table()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, v] : *t) out[std::string(k.str())] = to_json(f, v);
    return out;
  }
  f.fail(n, "a parameter value is a number, an array, a string, true/false or a table");
}

}  // namespace

plugin_node::plugin_node(const toml_file& f, const std::string& name, const toml::table& table,
                         std::shared_ptr<const block_plugin> plugin, block_declaration declaration,
                         message_summary& messages)
    : diagram_node(name, port_names(declaration.inputs), port_names(declaration.outputs)),
      declaration_(std::move(declaration)),
      parameters_(nlohmann::json::array()),
      messages_(&messages) {
  f.only_keys(table, {"plugin", "parameters"}, fmt::format("block '{}' ({})", name, plugin->name()));
  const toml::node* given = table.get("parameters");
  if (given && !given->is_table()) f.fail(*given, "'parameters' is a table of the block's parameters by name");
  const toml::table empty;
  const toml::table& values = given ? *given->as_table() : empty;
  for (const auto& [key, value] : values) {
    if (declaration_.parameter_index(key.str()) < 0)
      f.fail(value, fmt::format("'{}' ({}) has no parameter '{}'; its parameters are {}", name, plugin->name(),
                                key.str(), fmt::join(parameter_names(declaration_), ", ")));
  }
  std::vector<std::string> missing;
  for (const auto& p : declaration_.parameters) {
    const toml::node* v = values.get(p.name);
    if (!v) {
      missing.push_back(p.name);
      continue;
    }
    parameters_.push_back(read_parameter(f, p, *v));
  }
  if (!missing.empty())
    f.fail(given ? *given : static_cast<const toml::node&>(table),
           fmt::format("'{}' ({}) is missing the parameter{} {}", name, plugin->name(), missing.size() > 1 ? "s" : "",
                       fmt::join(missing, ", ")));
  try {
    instance_ = block_instance::declare(plugin, parameters_from_json(parameters_, name), name);
    check_declaration(declaration_, *instance_);
  } catch (const std::exception& e) {
    f.fail(table, fmt::format("'{}' ({}): {}", name, plugin->name(), e.what()));
  }
  place_ = f.place(table);
}

plugin_node::~plugin_node() = default;

// A parameter as a whole (numbers, a string, true/false, a class table) or,
// for a table of element names, element by element: every element the
// block reads must be named (those with a default may be left out).
nlohmann::json plugin_node::read_parameter(const toml_file& f, const parameter_declaration& p,
                                           const toml::node& value) const {
  const auto* elements = value.as_table();
  // More numbers than the block reads would be dropped without a word (an
  // offset after a sample time, say).
  if (const auto* a = value.as_array(); a && !p.elements.empty() && a->size() > p.elements.size())
    f.fail(value, fmt::format("'{}.{}' has {} element{} ({}), but {} are given{}", name(), p.name, p.elements.size(),
                              p.elements.size() == 1 ? "" : "s", fmt::join(element_names(p), ", "), a->size(),
                              p.name == "sample_time" ? "; the block takes no sample-time offset" : ""));
  if (!elements || elements->contains("class") || parameter_use(value)) {
    if (value.is_integer() || value.is_floating_point() || parameter_use(value))
      return nlohmann::json::array({to_json(f, value)});
    return to_json(f, value);
  }
  nlohmann::json out = nlohmann::json::array();
  out.get_ref<nlohmann::json::array_t&>().resize(p.elements.size(), nullptr);
  for (const auto& [key, v] : *elements) {
    const int i = p.element_index(key.str());
    if (i < 0)
      f.fail(v, fmt::format("'{}.{}' has no element '{}'; its elements are {}", name(), p.name, key.str(),
                            fmt::join(element_names(p), ", ")));
    out[size_t(i)] = json_number(f.to_number(v, fmt::format("'{}.{}.{}'", name(), p.name, key.str())));
  }
  std::vector<std::string> missing;
  for (size_t i = 0; i < p.elements.size(); ++i) {
    if (!out[i].is_null()) continue;
    if (p.elements[i].default_value)
      out[i] = json_number(*p.elements[i].default_value);
    else
      missing.push_back(p.elements[i].name);
  }
  if (!missing.empty())
    f.fail(value, fmt::format("'{}.{}' is missing the element{} {}", name(), p.name, missing.size() > 1 ? "s" : "",
                              fmt::join(missing, ", ")));
  return out;
}

// As the block declares it in mdlInitializeSizes.
bool plugin_node::feeds_through(int port) const {
  return instance_->simstruct().inputPorts[port].directFeedThrough != 0;
}

sample_time plugin_node::declared_sample_time() const {
  return {instance_->sample_time(), instance_->offset_time()};
}

// The ports' complexity comes from the wiring, as a block-diagram host
// resolves it; only then does the block get its sample times.
void plugin_node::resolve_complexity(std::span<const bool> inputs, std::span<bool> outputs) {
  try {
    instance_->complete(inputs);
  } catch (const block_error& e) {
    throw file_error(fmt::format("{}: {}", place_, e.what()));
  }
  for (size_t k = 0; k < outputs.size(); ++k) outputs[k] = instance_->output_is_complex(int(k));
  // The inputs are wired by now: each port of one element is bound to its
  // driver's signal, as a block-diagram host binds ports to signal memory.
  for (size_t k = 0; k < inputs_.size(); ++k) {
    if (instance_->input_width(int(k)) == 1 && inputs_[k])
      instance_->bind_input(int(k), {inputs_[k], 1});
    else
      copied_inputs_.emplace_back(k, &instance_->input_signal(int(k))[0]);
  }
  for (size_t k = 0; k < outputs_.size(); ++k) {
    if (instance_->output_width(int(k)) == 1)
      instance_->bind_output(int(k), {&outputs_[k], 1});
    else
      copied_outputs_.emplace_back(k, &instance_->output_signal(int(k))[0]);
  }
}

void plugin_node::hit(double t) {
  for (const auto& [k, element] : copied_inputs_) *element = in(k);
  try {
    instance_->run_outputs(t);
  } catch (const block_error& e) {
    throw run_error(e.what());
  }
  for (const auto& [k, element] : copied_outputs_) outputs_[k] = *element;
  if (instance_->has_messages())
    for (const auto& m : instance_->take_messages()) messages_->add(m);
}

// "parameter" takes a whole new value, or a table of the elements to
// change; "parameter.element" one number. Element changes apply to the
// values in force when the change comes, so successive changes add up.
prepared_change plugin_node::prepare_change(const toml_file& f, std::string_view setting, const toml::node& value) {
  const auto dot = setting.find('.');
  const std::string parameter(setting.substr(0, dot));
  const int index = declaration_.parameter_index(parameter);
  if (index < 0)
    f.fail(value, fmt::format("{} has no parameter '{}'; its parameters are {}", label(), parameter,
                              fmt::join(parameter_names(declaration_), ", ")));
  const auto& p = declaration_.parameters[size_t(index)];
  const auto element_at = [&](std::string_view element, const toml::node& where) {
    const int e = p.element_index(element);
    if (e < 0)
      f.fail(where, fmt::format("'{}.{}' has no element '{}'; its elements are {}", name(), p.name, element,
                                fmt::join(element_names(p), ", ")));
    if (!parameters_[size_t(index)].is_array() || size_t(e) >= parameters_[size_t(index)].size())
      f.fail(where, fmt::format("'{}.{}' is no vector with an element '{}'", name(), p.name, element));
    return size_t(e);
  };
  std::optional<nlohmann::json> whole;
  std::vector<std::pair<size_t, nlohmann::json>> elements;
  const auto* table = value.as_table();
  if (dot != std::string_view::npos) {
    const std::string element(setting.substr(dot + 1));
    elements.emplace_back(element_at(element, value), json_number(f.to_number(value, "the new value")));
  } else if (table && !table->contains("class") && !parameter_use(value)) {
    for (const auto& [key, v] : *table)
      elements.emplace_back(element_at(key.str(), v), json_number(f.to_number(v, "the new value")));
  } else {
    whole = read_parameter(f, p, value);
    nlohmann::json all = parameters_;
    all[size_t(index)] = *whole;
    try {
      (void)parameters_from_json(all, name());  // a value the reader refuses fails at its place, not mid-run
    } catch (const std::exception& e) {
      f.fail(value, fmt::format("'{}.{}': {}", name(), p.name, e.what()));
    }
  }
  return [this, index, whole, elements, label = p.name] {
    nlohmann::json all = parameters_;
    auto& target = all[size_t(index)];
    if (whole) target = *whole;
    for (const auto& [e, v] : elements) {
      if (!target.is_array() || e >= target.size())
        throw run_error(fmt::format("'{}.{}' is no longer a vector with element {}", name(), label, e + 1));
      target[e] = v;
    }
    try {
      instance_->set_parameters(parameters_from_json(all, name()));
    } catch (const std::bad_alloc& e) {
      // The host had no memory for the new values: the block saw nothing.
      throw run_error(fmt::format("{}: no change to '{}': {}", instance_->label(), label, e.what()));
    } catch (const std::exception& e) {
      throw run_error(fmt::format("{} rejected the new '{}': {}", instance_->label(), label, e.what()));
    }
    parameters_ = std::move(all);
  };
}

}  // namespace capfront::blocks
