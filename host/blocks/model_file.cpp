#include "model_file.h"

#include "block_declaration.h"
#include "builtin_blocks.h"
#include "plugin_node.h"
#include "sources.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>

namespace capfront::blocks {
namespace {

std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

class model_reader {
 public:
  model_reader(const toml_file& file, std::span<const std::filesystem::path> folders, plugin_cache* plugins)
      : f_(file), folders_(folders), plugins_(plugins) {
    m_.file = file.path();
    m_.messages = std::make_unique<message_summary>();
  }

  model read() {
    f_.only_keys(f_.root(), {"model", "blocks", "connections", "change", "log", "measure", "sweep", "tolerance"}, "a model file");
    read_settings();
    read_blocks();
    read_connections();
    read_changes();
    read_log();
    return std::move(m_);
  }

 private:
  const toml::table& table(std::string_view key, bool required) {
    static const toml::table none;
    const toml::node* n = f_.root().get(key);
    if (!n) {
      if (required) f_.fail(fmt::format("the model has no [{}] table", key));
      return none;
    }
    if (!n->is_table()) f_.fail(*n, fmt::format("'{}' must be a table [{}]", key, key));
    return *n->as_table();
  }

  std::filesystem::path beside_model(const std::string& name) const {
    std::filesystem::path p = name;
    return p.is_relative() ? f_.path().parent_path() / p : p;
  }

  void read_settings() {
    const auto& t = table("model", true);
    f_.only_keys(t,
                 {"title", "stop_time", "base_step", "csv", "mat", "plot", "plot_signals", "solver",
                  "relative_tolerance", "absolute_tolerance", "max_step"},
                 "[model]");
    read_solver(t);
    m_.title = f_.string(t, "title").value_or(f_.path().stem().string());
    m_.stop_time = f_.required_number(t, "stop_time");
    if (!(m_.stop_time >= 0.0 && std::isfinite(m_.stop_time)))
      f_.fail(*t.get("stop_time"), "'stop_time' must be a finite time of 0 or more");
    m_.base_step = f_.number(t, "base_step");
    if (m_.base_step && !(*m_.base_step > 0.0 && std::isfinite(*m_.base_step)))
      f_.fail(*t.get("base_step"), "'base_step' must be a positive time");
    if (auto s = f_.string(t, "csv")) m_.outputs.csv = beside_model(*s);
    if (auto s = f_.string(t, "mat")) m_.outputs.mat = beside_model(*s);
    if (auto s = f_.string(t, "plot")) m_.outputs.plot = beside_model(*s);
    m_.outputs.plot_signals = strings(t, "plot_signals");
  }

  void read_solver(const toml::table& t) {
    if (auto s = f_.string(t, "solver"); s && *s != "cvode")
      f_.fail(*t.get("solver"), fmt::format("solver '{}': the continuous states are integrated by 'cvode'", *s));
    const auto positive = [&](std::string_view key, double fallback) {
      const double v = f_.number(t, key).value_or(fallback);
      if (!(v > 0.0 && std::isfinite(v))) f_.fail(*t.get(key), fmt::format("'{}' must be a positive number", key));
      return v;
    };
    m_.solver.relative_tolerance = positive("relative_tolerance", m_.solver.relative_tolerance);
    m_.solver.absolute_tolerance = positive("absolute_tolerance", m_.solver.absolute_tolerance);
    if (t.get("max_step")) m_.solver.max_step = positive("max_step", 1.0);
  }

  std::vector<std::string> strings(const toml::table& t, std::string_view key) {
    std::vector<std::string> out;
    const toml::node* n = t.get(key);
    if (!n) return out;
    if (!n->is_array()) f_.fail(*n, fmt::format("'{}' is an array of strings", key));
    for (const auto& e : *n->as_array()) {
      if (!e.is_string()) f_.fail(e, fmt::format("'{}' is an array of strings", key));
      out.push_back(e.as_string()->get());
    }
    return out;
  }

  void read_blocks() {
    const auto& blocks = table("blocks", true);
    for (const auto& [key, value] : blocks) {
      const std::string name(key.str());
      if (name.empty() || name.find_first_of(". \t-") != std::string::npos)
        f_.fail(value, fmt::format("block name '{}' may not hold a point, a dash or a space", name));
      if (!value.is_table()) f_.fail(value, fmt::format("block '{}' is a table [blocks.{}]", name, name));
      m_.nodes.push_back(make_block(name, *value.as_table()));
      m_.node_places.push_back(f_.place(value));
    }
    if (m_.nodes.empty()) f_.fail(blocks, "the model has no blocks");
  }

  std::unique_ptr<diagram_node> make_block(const std::string& name, const toml::table& t) {
    const auto plugin = f_.string(t, "plugin");
    const auto type = f_.string(t, "type");
    if (plugin && type) f_.fail(t, fmt::format("block '{}' has both 'plugin' and 'type'; it is one or the other", name));
    if (plugin) {
      std::shared_ptr<const block_plugin> p;
      block_declaration d;
      try {
        if (plugins_) {
          const auto& cached = plugins_->get(*plugin, folders_);
          p = cached.plugin;
          d = cached.declaration;
        } else {
          p = block_plugin::open(*plugin, folders_);
          d = declaration_of(*p);
        }
      } catch (const std::exception& e) {
        f_.fail(*t.get("plugin"), fmt::format("block '{}': {}", name, e.what()));
      }
      return std::make_unique<plugin_node>(f_, name, t, std::move(p), std::move(d), *m_.messages);
    }
    if (!type) f_.fail(t, fmt::format("block '{}' needs 'plugin' (a block plug-in) or 'type' (a source or built-in block)", name));
    if (auto s = make_source(f_, name, *type, t)) return s;
    if (auto b = make_builtin(f_, name, *type, t)) return b;
    f_.fail(*t.get("type"), fmt::format("block '{}': unknown type '{}'; the sources are constant, step, ramp, sine, "
                                        "pulse, table, expression; the built-in blocks {}",
                                        name, *type, fmt::join(builtin_type_names(), ", ")));
  }

  int node_index(std::string_view name, const toml::node& where) {
    for (size_t i = 0; i < m_.nodes.size(); ++i)
      if (m_.nodes[i]->name() == name) return int(i);
    f_.fail(where, fmt::format("there is no block '{}'", name));
  }

  // "block.port" to a node and a port index; `output` says which side.
  port_ref port(std::string_view text, bool output, const toml::node& where) {
    const std::string s = trimmed(text);
    const auto dot = s.find('.');
    if (dot == std::string::npos) f_.fail(where, fmt::format("'{}' is not block.port", s));
    const port_ref r{node_index(s.substr(0, dot), where), -1};
    const diagram_node& n = *m_.nodes[size_t(r.node)];
    const std::string name = s.substr(dot + 1);
    const int in = n.input_index(name), out = n.output_index(name);
    if (output && in >= 0) f_.fail(where, fmt::format("'{}' is an input; a wire starts at an output", s));
    if (!output && out >= 0) f_.fail(where, fmt::format("a wire into '{}', which is an output; a wire ends at an input", s));
    if ((output ? out : in) < 0) {
      const auto& names = output ? n.output_names() : n.input_names();
      f_.fail(where, fmt::format("{} has no {} port '{}'; its {} ports are {}", n.label(),
                                 output ? "output" : "input", name, output ? "output" : "input",
                                 names.empty() ? "none" : fmt::format("{}", fmt::join(names, ", "))));
    }
    return {r.node, output ? out : in};
  }

  void read_connections() {
    const toml::node* n = f_.root().get("connections");
    if (!n) return;
    if (!n->is_array()) f_.fail(*n, "'connections' is an array of 'block.port -> block.port'");
    std::map<std::pair<int, int>, std::string> driven;
    for (const auto& c : *n->as_array()) {
      if (!c.is_string()) f_.fail(c, "a connection is a string 'block.port -> block.port'");
      const std::string& text = c.as_string()->get();
      const auto arrow = text.find("->");
      if (arrow == std::string::npos) f_.fail(c, fmt::format("'{}' is not 'block.port -> block.port'", text));
      wire w{port(std::string_view(text).substr(0, arrow), true, c), port(std::string_view(text).substr(arrow + 2), false, c),
             f_.place(c)};
      const auto [it, fresh] = driven.emplace(std::pair(w.to.node, w.to.port), w.place);
      if (!fresh)
        f_.fail(c, fmt::format("'{}.{}' has two wires into it; the first is at {}", m_.nodes[size_t(w.to.node)]->name(),
                               m_.nodes[size_t(w.to.node)]->input_names()[size_t(w.to.port)], it->second));
      m_.wires.push_back(std::move(w));
    }
  }

  void read_changes() {
    const toml::node* n = f_.root().get("change");
    if (!n) return;
    if (!n->is_array_of_tables()) f_.fail(*n, "a timed change is written [[change]]");
    for (const auto& c : *n->as_array()) {
      const auto& t = *c.as_table();
      f_.only_keys(t, {"time", "set", "value"}, "a [[change]]");
      const double time = f_.required_number(t, "time");
      if (!(time >= 0.0 && std::isfinite(time))) f_.fail(*t.get("time"), "a change's 'time' must be 0 or more");
      const std::string what = f_.required_string(t, "set");
      const toml::node* value = t.get("value");
      if (!value) f_.fail(t, "'value' is missing");
      const auto dot = what.find('.');
      if (dot == std::string::npos) f_.fail(*t.get("set"), fmt::format("'{}' is not block.setting", what));
      diagram_node& node = *m_.nodes[size_t(node_index(what.substr(0, dot), *t.get("set")))];
      m_.changes.push_back({time, what, node.prepare_change(f_, what.substr(dot + 1), *value)});
    }
    std::stable_sort(m_.changes.begin(), m_.changes.end(),
                     [](const timed_change& a, const timed_change& b) { return a.time < b.time; });
  }

  void read_log() {
    const auto& t = table("log", false);
    f_.only_keys(t, {"signals", "decimation"}, "[log]");
    const toml::node* signals = t.get("signals");
    if (signals && signals->is_array()) {
      for (const auto& s : *signals->as_array()) {
        if (!s.is_string()) f_.fail(s, "a logged signal is a string 'block.port'");
        const std::string name = trimmed(s.as_string()->get());
        if (std::any_of(m_.logged.begin(), m_.logged.end(), [&](const logged_signal& l) { return l.name == name; }))
          f_.fail(s, fmt::format("'{}' is logged twice", name));
        m_.logged.push_back({name, port(name, true, s)});
      }
    } else if (signals) {
      f_.fail(*signals, "'signals' is an array of 'block.port'");
    }
    const double d = f_.number(t, "decimation").value_or(1.0);
    if (!(d >= 1.0 && d <= 1e9 && d == std::floor(d))) f_.fail(*t.get("decimation"), "'decimation' is a whole number of 1 or more");
    m_.decimation = int(d);
  }

  const toml_file& f_;
  std::span<const std::filesystem::path> folders_;
  plugin_cache* plugins_;
  model m_;
};

}  // namespace

const plugin_cache::entry& plugin_cache::get(const std::string& name, std::span<const std::filesystem::path> folders) {
  const std::lock_guard hold(lock_);
  if (const auto found = entries_.find(name); found != entries_.end()) return found->second;
  auto plugin = block_plugin::open(name, folders);
  auto declaration = declaration_of(*plugin);
  return entries_.emplace(name, entry{std::move(plugin), std::move(declaration)}).first->second;
}

model build_model(const toml_file& file, std::span<const std::filesystem::path> plugin_folders, plugin_cache* plugins) {
  return model_reader(file, plugin_folders, plugins).read();
}

model read_model(const std::filesystem::path& file, std::span<const std::filesystem::path> plugin_folders) {
  return build_model(toml_file(file), plugin_folders);
}

model_number find_model_number(const toml_file& f, const model& built, std::string_view name, const toml::node& where) {
  const std::string text(name);
  const auto first = text.find('.');
  if (first == std::string::npos) f.fail(where, fmt::format("'{}' is not block.setting or block.parameter.element", text));
  const std::string block = text.substr(0, first);
  const auto found = std::find_if(built.nodes.begin(), built.nodes.end(), [&](const auto& n) { return n->name() == block; });
  if (found == built.nodes.end()) f.fail(where, fmt::format("'{}': there is no block '{}'", text, block));
  const auto& table = *f.root()["blocks"][block].as_table();
  const std::string rest = text.substr(first + 1);
  const auto* plugin = dynamic_cast<const plugin_node*>(found->get());
  if (!plugin) {
    const toml::node* n = table.get(rest);
    if (!n || !(n->is_integer() || n->is_floating_point()))
      f.fail(where, fmt::format("'{}': {} has no number '{}' in its table", text, (*found)->label(), rest));
    return {text, f.to_number(*n, text), {"blocks", block, rest}, -1};
  }
  const auto second = rest.find('.');
  const std::string parameter = rest.substr(0, second);
  const auto& d = plugin->declaration();
  const int p = d.parameter_index(parameter);
  if (p < 0)
    f.fail(where, fmt::format("'{}': {} has no parameter '{}'; its parameters are {}", text, (*found)->label(),
                              parameter, fmt::join(parameter_names(d), ", ")));
  const auto& declared = d.parameters[size_t(p)];
  const toml::node& value = *table["parameters"][parameter].node();
  int element = 0;
  if (second != std::string::npos) {
    const std::string e = rest.substr(second + 1);
    element = declared.element_index(e);
    if (element < 0)
      f.fail(where, fmt::format("'{}': '{}.{}' has no element '{}'; its elements are {}", text, block, parameter, e,
                                fmt::join(element_names(declared), ", ")));
    if (const auto* elements = value.as_table()) {
      const toml::node* v = elements->get(e);
      const auto& fallback = declared.elements[size_t(element)].default_value;
      if (v && (v->is_integer() || v->is_floating_point()))
        return {text, f.to_number(*v, text), {"blocks", block, "parameters", parameter, e}, -1};
      if (!v && fallback) return {text, *fallback, {"blocks", block, "parameters", parameter, e}, -1};
      f.fail(where, fmt::format("'{}' is no number in the model", text));
    }
  }
  if (value.is_integer() || value.is_floating_point()) {
    if (element == 0) return {text, f.to_number(value, text), {"blocks", block, "parameters", parameter}, -1};
  } else if (const auto* a = value.as_array()) {
    if (second == std::string::npos && a->size() != 1)
      f.fail(where, fmt::format("'{}' is a vector: name one element, {}", text, fmt::join(element_names(declared), ", ")));
    if (size_t(element) < a->size() && ((*a)[size_t(element)].is_integer() || (*a)[size_t(element)].is_floating_point()))
      return {text, f.to_number((*a)[size_t(element)], text), {"blocks", block, "parameters", parameter}, element};
  }
  f.fail(where, fmt::format("'{}' is no number in the model", text));
}

void set_model_number(toml_file& f, const model_number& number, double value) {
  toml::table* t = &f.root();
  for (size_t k = 0; k + 1 < number.keys.size(); ++k) t = t->get_as<toml::table>(number.keys[k]);
  const std::string& last = number.keys.back();
  toml::node* old = number.index < 0 ? t->get(last) : t->get_as<toml::array>(last)->get(size_t(number.index));
  if (auto* floating = old ? old->as_floating_point() : nullptr) {
    floating->get() = value;  // keeps its place in the file for messages
  } else if (number.index < 0) {
    t->insert_or_assign(last, value);
  } else {
    auto& a = *t->get_as<toml::array>(last);
    a.replace(a.cbegin() + number.index, value);
  }
}

}  // namespace capfront::blocks
