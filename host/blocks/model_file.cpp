/*
 * Turns a model file into a flat model: numbered blocks, wires between their ports, timed changes
 * and logged signals. Subsystem files are expanded in place, and a scope per level keeps the names
 * by which text finds the blocks. Parameters are evaluated first and the size of the expansion
 * weighed; then come the blocks, the connections, and last the changes and the log, which look
 * names up among blocks already made. f_ and scope_ follow the file and level being read. A fault
 * throws, or is added to the caller's list where one is given.
 */
#include "model_file.h"

#include "block_declaration.h"
#include "builtin_blocks.h"
#include "circuit_block.h"
#include "memory_budget.h"
#include "model_parameters.h"
#include "plugin_node.h"
#include "run_files.h"
#include "sources.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace capfront::blocks {
namespace {

// Takes spaces and tabs off both ends, so " pi.y " gives "pi.y"; text of nothing but blanks gives
// an empty string.
std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

// Sets `target` to `value` for as long as it lives, and then back, however
// the reading in between ends.
template <class T>
struct restore {
  // std::exchange stores the new value and hands back the old one in a single step. Copying is
  // deleted because a copy would put the old value back a second time.
  restore(T& target, T value) : target_(target), old_(std::exchange(target, value)) {}
  ~restore() { target_ = old_; }
  restore(const restore&) = delete;
  restore& operator=(const restore&) = delete;
  T& target_;
  T old_;
};

// The blocks of one level of the diagram: the model itself or a subsystem,
// whose blocks are named after it ("servo.pi") and whose ports lead to the
// blocks inside.
struct scope {
  std::string prefix;  // "" at the top, "servo." inside servo
  std::map<std::string, int> nodes;
  std::map<std::string, std::unique_ptr<scope>> subsystems;
  std::vector<std::string> input_names, output_names;  // a subsystem's own ports
  // One port may fan out to several inputs. The references are to real blocks, however deep they
  // lie, since nested subsystems are resolved when the wire is read.
  std::map<std::string, std::vector<port_ref>> inputs;  // the inner inputs each drives
  std::map<std::string, port_ref> outputs;              // the inner output behind each
  std::vector<std::string> port_places;                 // of each name, inputs then outputs
  // A name goes in before its block is read and comes out on success, so a name still here when
  // the wires are read is one whose table failed.
  std::set<std::string> at_fault;                       // blocks whose own table was refused
};

// The blocks a model file's subsystems expand into, counted from the files
// without building any: each file read and counted once, however often it
// is used. A file that is missing, will not parse or holds itself counts
// nothing here: reading the model says what is wrong with it.
class block_count {
 public:
  // The blocks of one subsystem block's file, named relative to `from`.
  double of_subsystem(const toml_file& from, const toml::table& block) {
    // Returns the cached count if the file was seen before, else opens it and adds up its blocks,
    // going down through of_file. The count is a double because nesting multiplies: ten levels
    // that each use the next file ten times make 1e10 blocks, more than a 32-bit integer holds.
    const auto* name = block.get_as<std::string>("model");
    if (!name) return 0.0;
    std::filesystem::path file = name->get();
    if (file.is_relative()) file = from.path().parent_path() / file;
    std::error_code error;
    const auto canonical = std::filesystem::weakly_canonical(file, error);
    // open_ holds the files being counted further up the recursion. Meeting one again means a
    // loop, and returning here is what ends the recursion.
    if (error || open_.contains(canonical)) return 0.0;
    if (const auto known = known_.find(canonical); known != known_.end()) return known->second;
    double count = 0.0;
    open_.insert(canonical);
    try {
      // The assignment happens only if of_file returns, so a file that fails to open or parse
      // leaves the count at 0.
      count = of_file(toml_file(file));
    } catch (const file_error&) {
    }
    open_.erase(canonical);
    return known_[canonical] = count;
  }

  // An entry without "model" counts as one block even if it is not a table; its form is checked
  // later, when the block is read.
  double of_block(const toml_file& f, const toml::node& block) {
    const auto* t = block.as_table();
    return t && t->contains("model") ? of_subsystem(f, *t) : 1.0;
  }

 private:
  // A file of two gains and two uses of a three-block subsystem counts 1 + 1 + 3 + 3 = 8.
  double of_file(const toml_file& f) {
    double count = 0.0;
    if (const auto* blocks = f.root().get_as<toml::table>("blocks"))
      for (const auto& entry : *blocks) count += of_block(f, entry.second);
    return count;
  }

  std::map<std::filesystem::path, double> known_;
  std::set<std::filesystem::path> open_;
};
// A reference to a block already reported at fault: left out of the check
// without a message of its own.
struct names_a_block_at_fault {};

// Holds the state of one reading and is good for one call of read(), which moves the model out.
// The file given must outlive the reader, which keeps a reference to it.
class model_reader {
 public:
  // With `problems` null the first fault throws; otherwise faults inside noting() are collected
  // there. A memory budget of 0 stands for the default one.
  model_reader(const toml_file& file, std::span<const std::filesystem::path> folders, plugin_cache* plugins,
               std::vector<std::string>* problems = nullptr, std::uint64_t memory_budget = 0)
      : original_(file), folders_(folders), plugins_(plugins), problems_(problems),
        memory_budget_(memory_budget ? memory_budget : output::default_memory_budget()) {
    m_.file = file.path();
    // Made before any block, since the blocks are handed this object by reference; it lives on the
    // heap, so moving the model leaves it at the same address.
    m_.messages = std::make_unique<message_summary>();
  }

  model read() {
    original_.only_keys(original_.root(),
                        {"model", "blocks", "connections", "change", "log", "measure", "sweep", "tolerance",
                         "parameters"},
                        "a model file");
    // Evaluated on the file as written, before with_values makes the copy that all later settings
    // are read from.
    top_parameters_ = evaluate_parameters(original_, original_.root()["parameters"].as_table());
    for (const auto& [name, v] : top_parameters_) m_.parameters[name] = v;
    const toml_file& f = with_values(original_, top_parameters_);
    f_ = &f;
    // Must come before the blocks: a circuit block is given the stop time when it is made.
    read_settings();
    weigh_subsystems();
    // The list of open files starts with the model itself, so a subsystem that names the top model
    // is refused like any other loop.
    read_level(top_, {std::filesystem::weakly_canonical(f.path())});
    read_changes();
    read_log();
    // A member is not moved on return by itself; without std::move this would ask for a copy.
    return std::move(m_);
  }

 private:
  // Refuses, at the subsystem block that expands into the most, a model
  // whose subsystems would make more blocks than the budget holds.
  void weigh_subsystems() const {
    // Runs on the counts alone, before a single block is made, so an expansion that is too large
    // is refused before it takes up the memory.
    const auto* blocks = original_.root().get_as<toml::table>("blocks");
    if (!blocks) return;
    block_count count;
    double total = 0.0, largest = 0.0;
    const toml::node* heaviest = nullptr;
    std::string name;
    for (const auto& entry : *blocks) {
      const double here = count.of_block(original_, entry.second);
      total += here;
      // Only subsystem blocks compete for the blame, and the strict comparison keeps the first of
      // two equal ones.
      if (entry.second.as_table() && entry.second.as_table()->contains("model") && here > largest)
        largest = here, heaviest = &entry.second, name = std::string(entry.first.str());
    }
    // What each block holds at the least: its node, its name and the place it is described.
    const auto over = output::expansion_over_budget(total, sizeof(diagram_node) + 2 * sizeof(std::string), memory_budget_,
                                                    "blocks");
    // Without a subsystem that expands into something there is no place to point at, and the total
    // is let through.
    if (over && heaviest)
      original_.fail(*heaviest, fmt::format("the subsystems would make {}; subsystem '{}' expands into {:.6g} of them",
                                            *over, name, largest));
  }

  // The file whose uses of parameters take `values`, kept while the model is read.
  const toml_file& with_values(const toml_file& file, const parameter_values& values) {
    // The copies are held by pointer, so a reference returned earlier stays good when files_
    // grows. f_ and the tables read through it depend on that.
    files_.push_back(std::make_unique<toml_file>(file.with_parameters(std::make_shared<const parameter_values>(values))));
    return *files_.back();
  }

  // Looks in the file f_ points to, so the same call reads a subsystem's [blocks] while that
  // subsystem is open. An absent optional table comes back as a shared empty one, which callers
  // read as if every key were missing.
  const toml::table& table(std::string_view key, bool required) {
    static const toml::table none;
    const toml::node* n = f_->root().get(key);
    if (!n) {
      if (required) f_->fail(fmt::format("the model has no [{}] table", key));
      return none;
    }
    if (!n->is_table()) f_->fail(*n, fmt::format("'{}' must be a table [{}]", key, key));
    return *n->as_table();
  }

  // An output the model names; one outside its folder is the command line's to give.
  std::filesystem::path output_beside_model(const toml::table& t, std::string_view key, std::string_view option) const {
    // The key must be present, since the string is dereferenced unchecked; read_settings tests for
    // it first. A path that output_inside refuses becomes a fault at the key, naming the command
    // line option to use instead.
    try {
      return output_inside(f_->path().parent_path(), *f_->string(t, key));
    } catch (const std::invalid_argument& e) {
      f_->fail(*t.get(key), fmt::format("'{}': {}; give it on the command line ({})", key, e.what(), option));
    }
  }

  // A file the model reads (a subsystem), relative to the folder of the file naming it.
  std::filesystem::path beside_model(const std::string& name) const {
    // Depends on f_, so read_subsystem calls it before switching f_ to the inner file.
    std::filesystem::path p = name;
    return p.is_relative() ? f_->path().parent_path() / p : p;
  }

  void read_settings() {
    const auto& t = table("model", true);
    f_->only_keys(t,
                  {"title", "stop_time", "base_step", "csv", "mat", "plot", "plot_signals", "solver",
                   "relative_tolerance", "absolute_tolerance", "max_step"},
                  "[model]");
    read_solver(t);
    m_.title = f_->string(t, "title").value_or(f_->path().stem().string());
    m_.stop_time = f_->required_number(t, "stop_time");
    // The condition is written as a negated "good" test so that NaN, for which every comparison is
    // false, is refused as well.
    if (!(m_.stop_time >= 0.0 && std::isfinite(m_.stop_time)))
      f_->fail(*t.get("stop_time"), "'stop_time' must be a finite time of 0 or more");
    m_.base_step = f_->number(t, "base_step");
    if (m_.base_step && !(*m_.base_step > 0.0 && std::isfinite(*m_.base_step)))
      f_->fail(*t.get("base_step"), "'base_step' must be a positive time");
    if (f_->string(t, "csv")) m_.outputs.csv = output_beside_model(t, "csv", "-o");
    if (f_->string(t, "mat")) m_.outputs.mat = output_beside_model(t, "mat", "--mat");
    if (f_->string(t, "plot")) m_.outputs.plot = output_beside_model(t, "plot", "--plot");
    m_.outputs.plot_signals = strings(t, "plot_signals");
  }

  void read_solver(const toml::table& t) {
    if (auto s = f_->string(t, "solver"); s && *s != "cvode")
      f_->fail(*t.get("solver"), fmt::format("solver '{}': the continuous states are integrated by 'cvode'", *s));
    const auto positive = [&](std::string_view key, double fallback) {
      // A missing key takes the fallback, which has to be positive and finite itself: the failure
      // branch points at the key and needs it to be there.
      const double v = f_->number(t, key).value_or(fallback);
      if (!(v > 0.0 && std::isfinite(v))) f_->fail(*t.get(key), fmt::format("'{}' must be a positive number", key));
      return v;
    };
    m_.solver.relative_tolerance = positive("relative_tolerance", m_.solver.relative_tolerance);
    m_.solver.absolute_tolerance = positive("absolute_tolerance", m_.solver.absolute_tolerance);
    // Set only when the key is given, so the fallback of 1.0 is never used and an absent max_step
    // leaves the solver's own value.
    if (t.get("max_step")) m_.solver.max_step = positive("max_step", 1.0);
  }

  // A missing key gives an empty list; order and duplicates are kept as written.
  std::vector<std::string> strings(const toml::table& t, std::string_view key) {
    std::vector<std::string> out;
    const toml::node* n = t.get(key);
    if (!n) return out;
    if (!n->is_array()) f_->fail(*n, fmt::format("'{}' is an array of strings", key));
    for (const auto& e : *n->as_array()) {
      if (!e.is_string()) f_->fail(e, fmt::format("'{}' is an array of strings", key));
      out.push_back(e.as_string()->get());
    }
    return out;
  }

  // The blocks and wires of the current file into `s`; `files` are the
  // model files open around it, to refuse a subsystem that holds itself.
  void read_level(scope& s, const std::vector<std::filesystem::path>& files) {
    // The enclosing level comes back even if a fault throws out of this one, which matters when
    // problems are collected and the reading goes on.
    const restore<scope*> outer(scope_, &s);
    // All blocks of the level, subsystems included, must exist before its wires are read, because
    // a wire's text is resolved to block and port numbers at once.
    read_blocks(files);
    read_connections();
  }

  void read_blocks(const std::vector<std::filesystem::path>& files) {
    const auto& blocks = table("blocks", true);
    for (const auto& entry : blocks) {
      // Named, not bound: clang 14, which builds the fuzz targets, cannot
      // capture a structured binding in the lambdas below.
      const auto& value = entry.second;
      const std::string name(entry.first.str());
      // The point separates the parts of a name such as "servo.pi.u", and the dash begins the "->"
      // of a connection, so neither may occur inside a name.
      if (name.empty() || name.find_first_of(". \t-") != std::string::npos)
        f_->fail(value, fmt::format("block name '{}' may not hold a point, a dash or a space", name));
      if (!value.is_table()) f_->fail(value, fmt::format("block '{}' is a table [blocks.{}]", name, name));
      scope& here = *scope_;
      here.at_fault.insert(name);  // until it is read
      if (value.as_table()->contains("model")) {
        noting([&] {
          read_subsystem(name, *value.as_table(), files);
          // Reached only if the subsystem was read without a throw; otherwise the name stays at
          // fault and wires to it are dropped quietly.
          here.at_fault.erase(name);
        });
        continue;
      }
      noting([&] {
        // Made before anything is recorded, so a refused block leaves no name that points to a
        // missing node.
        auto block = make_block(scope_->prefix + name, *value.as_table());
        // The number is the index the block is about to get in m_.nodes, one list shared by all
        // levels. node_places grows in step with it, so the same index finds both.
        scope_->nodes[name] = int(m_.nodes.size());
        m_.nodes.push_back(std::move(block));
        m_.node_places.push_back(f_->place(value));
        here.at_fault.erase(name);
      });
    }
    if (blocks.empty()) f_->fail(blocks, "the model has no blocks");
  }

  // A block that is another model file: its [subsystem] names its ports,
  // its [parameters] take the block's "parameters" over their own values.
  void read_subsystem(const std::string& name, const toml::table& t, const std::vector<std::filesystem::path>& files) {
    // Taken now because f_ is switched to the inner file further down, while faults in the block's
    // own table must still point into the outer one.
    const toml_file& outer = *f_;
    outer.only_keys(t, {"model", "parameters"}, fmt::format("subsystem block '{}'", name));
    const std::filesystem::path file = beside_model(outer.required_string(t, "model"));
    const auto canonical = std::filesystem::weakly_canonical(file);
    // Compares canonical paths, so two spellings of one file are seen as the same. Only files open
    // around this one are listed: two blocks side by side may use the same file, while a file
    // inside itself is refused.
    if (std::find(files.begin(), files.end(), canonical) != files.end())
      outer.fail(*t.get("model"), fmt::format("subsystem '{}' includes {}, which holds it: a subsystem cannot hold "
                                              "itself",
                                              name, file.string()));
    std::unique_ptr<toml_file> parsed;
    std::error_code absent;
    // With the error code given, a failed query does not throw but reads as a file that is not
    // there.
    if (!std::filesystem::exists(file, absent))
      outer.fail(*t.get("model"), fmt::format("subsystem '{}': there is no model file {}", name, file.string()));
    if (const auto why = not_a_model_file(file); !why.empty())
      outer.fail(*t.get("model"), fmt::format("subsystem '{}': {} {}", name, file.string(), why));
    try {
      parsed = std::make_unique<toml_file>(file);
    } catch (const file_error& e) {
      // The fault is reported at the outer block's "model" key, with the parser's own message
      // after the subsystem's name.
      outer.fail(*t.get("model"), fmt::format("subsystem '{}': {}", name, e.what()));
    }
    const toml_file& sub = *parsed;
    // The move hands over the pointer, not the object, so `sub` stays valid, and the file is kept
    // for as long as the reader lives.
    files_.push_back(std::move(parsed));
    m_.read_files.push_back({file, "the subsystem file of block '" + scope_->prefix + name + "'"});
    sub.only_keys(sub.root(), {"subsystem", "parameters", "blocks", "connections"}, "a subsystem file");
    parameter_values overrides;
    if (const toml::node* p = t.get("parameters")) {
      if (!p->is_table()) outer.fail(*p, "'parameters' is a table of the subsystem's parameters by name");
      for (const auto& [key, v] : *p->as_table()) {
        // Only parameters the subsystem's file declares can be set from outside, so a misspelt
        // name is refused rather than ignored.
        if (!sub.root()["parameters"][key.str()])
          outer.fail(v, fmt::format("subsystem '{}' ({}) has no parameter '{}'", name, file.string(), key.str()));
        // The value is read through the outer file, where uses of the outer parameters already
        // stand replaced by numbers.
        overrides[std::string(key.str())] = outer.to_finite_number(v, fmt::format("parameter '{}'", key.str()));
      }
    }
    const parameter_values values = evaluate_parameters(sub, sub.root()["parameters"].as_table(), overrides);
    // Recorded under the full path: parameter kp of block servo becomes "servo.kp", so two uses of
    // one file keep their values apart.
    for (const auto& [p, v] : values) m_.parameters[scope_->prefix + name + "." + p] = v;

    // Belongs to this call until the last line hands it to the enclosing scope, so a fault on the
    // way leaves no half-read subsystem to be found by name. Blocks already added to m_.nodes stay
    // there.
    auto inner = std::make_unique<scope>();
    inner->prefix = scope_->prefix + name + ".";
    const toml::node* ports = sub.root().get("subsystem");
    if (!ports || !ports->is_table()) sub.fail("a subsystem file needs a [subsystem] table naming its inputs and outputs");
    sub.only_keys(*ports->as_table(), {"inputs", "outputs"}, "[subsystem]");
    // From here to the end of the function f_ is the inner file with its values filled in, and
    // read_level below reads from it. The port list above and in the loop comes from `sub`, the
    // file as parsed.
    const restore<const toml_file*> outer_file(f_, &with_values(sub, values));
    // Inputs come first so that port_places lines up: with two inputs, the place of output k is at
    // index 2 + k.
    for (const char* side : {"inputs", "outputs"}) {
      const toml::node* list = ports->as_table()->get(side);
      if (!list) continue;
      if (!list->is_array()) sub.fail(*list, fmt::format("'{}' is an array of port names", side));
      for (const auto& e : *list->as_array()) {
        if (!e.is_string() || e.as_string()->get().find_first_of(". \t-") != std::string::npos ||
            e.as_string()->get().empty())
          sub.fail(e, "a port name is a string without a point, a dash or a space");
        auto& names = side[0] == 'i' ? inner->input_names : inner->output_names;
        names.push_back(e.as_string()->get());
        inner->port_places.push_back(sub.place(e));
      }
    }
    // A copy is extended, not the caller's list, so this file counts as open only for what lies
    // inside it.
    std::vector<std::filesystem::path> within = files;
    within.push_back(canonical);
    read_level(*inner, within);
    for (size_t k = 0; k < inner->input_names.size(); ++k)
      if (inner->inputs[inner->input_names[k]].empty())
        throw file_error(fmt::format("{}: input '{}' of the subsystem is wired to nothing inside",
                                     inner->port_places[k], inner->input_names[k]));
    for (size_t k = 0; k < inner->output_names.size(); ++k)
      if (!inner->outputs.contains(inner->output_names[k]))
        throw file_error(fmt::format("{}: output '{}' of the subsystem is driven by nothing inside",
                                     inner->port_places[inner->input_names.size() + k], inner->output_names[k]));
    scope_->subsystems[name] = std::move(inner);
  }

  std::unique_ptr<diagram_node> make_block(const std::string& name, const toml::table& t) {
    // The keys are tried in a fixed order: netlist, then plugin, then type. Mixed keys are
    // refused, so none is silently ignored.
    if (t.contains("netlist")) {
      if (t.contains("plugin") || t.contains("type"))
        f_->fail(t, fmt::format("block '{}' names a netlist; it takes no 'plugin' or 'type'", name));
      return make_circuit_block(*f_, name, t, folders_, m_.stop_time, m_.read_files);
    }
    const auto plugin = f_->string(t, "plugin");
    const auto type = f_->string(t, "type");
    if (plugin && type) f_->fail(t, fmt::format("block '{}' has both 'plugin' and 'type'; it is one or the other", name));
    if (plugin) {
      std::shared_ptr<const block_plugin> p;
      block_declaration d;
      try {
        if (plugins_) {
          const auto& cached = plugins_->get(*plugin, folders_);
          // The plug-in is shared with the cache, but the declaration is copied, because it is
          // moved into the node below and the cached one must stay whole.
          p = cached.plugin;
          d = cached.declaration;
        } else {
          p = block_plugin::open(*plugin, folders_);
          d = declaration_of(*p);
        }
      } catch (const std::exception& e) {
        // Whatever goes wrong in opening or describing the plug-in becomes a fault at the "plugin"
        // key, so that noting() can collect it like the others.
        f_->fail(*t.get("plugin"), fmt::format("block '{}': {}", name, e.what()));
      }
      return std::make_unique<plugin_node>(*f_, name, t, std::move(p), std::move(d), *m_.messages);
    }
    if (!type)
      f_->fail(t, fmt::format("block '{}' needs 'plugin' (a block plug-in), 'type' (a source or built-in block), "
                              "'model' (a subsystem file) or 'netlist' (a circuit)",
                              name));
    // A null result passes the type on to the built-in blocks, and a null from those makes it
    // unknown.
    if (auto s = make_source(*f_, name, *type, t, *m_.messages)) {
      // A table read from its own file is listed with the files the model depends on; one written
      // in the model is not.
      if (*type == "table" && t.get("file")) m_.read_files.push_back({table_path(*f_, t), "the table of block '" + name + "'"});
      return s;
    }
    if (auto b = make_builtin(*f_, name, *type, t, *m_.messages)) return b;
    f_->fail(*t.get("type"), fmt::format("block '{}': unknown type '{}'; the sources are constant, step, ramp, sine, "
                                         "pulse, table, expression; the built-in blocks {}",
                                         name, *type, fmt::join(builtin_type_names(), ", ")));
  }

  // Walks "a.b.c" down the subsystems of the current scope: the scope that
  // holds the last block named, its local name, and what follows it.
  struct found {
    const scope* in;
    std::string block, rest;
  };
  // From the top, "servo.pi.u" enters servo, since it is a subsystem and "pi.u" still holds a
  // point, and ends with servo's scope, "pi" and "u". "servo.ref" stays at the top with "servo"
  // and "ref", and the caller finds that servo is a subsystem. Without a point the rest is empty.
  found walk(std::string_view text, const toml::node& where) const {
    const scope* s = scope_;
    std::string rest(text);
    for (;;) {
      const auto dot = rest.find('.');
      const std::string first = rest.substr(0, dot);
      if (dot == std::string::npos) return {s, first, ""};
      const auto sub = s->subsystems.find(first);
      const std::string after = rest.substr(dot + 1);
      if (sub == s->subsystems.end() || after.find('.') == std::string::npos) {
        // After a plain block the rest is returned whole, points and all. An unknown first name is
        // reported here, before the caller could take it for a port.
        if (sub == s->subsystems.end() && !s->nodes.contains(first)) no_block(*s, first, where);
        return {s, first, after};
      }
      s = sub->second.get();
      rest = after;
    }
  }

  // The result is an index into m_.nodes, whichever scope the name was found in.
  int node_of(const found& at, const toml::node& where) const {
    const auto n = at.in->nodes.find(at.block);
    if (n == at.in->nodes.end()) no_block(*at.in, at.block, where);
    return n->second;
  }

  [[noreturn]] void no_block(const scope& s, const std::string& name, const toml::node& where) const {
    // Thrown only when problems are collected: the block's own fault is already in the list, and a
    // second message for each wire to it would hide the cause.
    if (problems_ && s.at_fault.contains(name)) throw names_a_block_at_fault{};
    f_->fail(where, fmt::format("there is no block '{}{}'", s.prefix, name));
  }

  [[noreturn]] void no_port(const diagram_node& n, const std::string& name, bool output, const toml::node& where) const {
    const auto& names = output ? n.output_names() : n.input_names();
    f_->fail(where, fmt::format("{} has no {} port '{}'; its {} ports are {}", n.label(), output ? "output" : "input",
                                name, output ? "output" : "input",
                                names.empty() ? "none" : fmt::format("{}", fmt::join(names, ", "))));
  }

  // "block.port", "subsystem.port" or "subsystem.block.port" to the output
  // it names.
  port_ref output_port(std::string_view text, const toml::node& where) const {
    const std::string s = trimmed(text);
    if (s.find('.') == std::string::npos) f_->fail(where, fmt::format("'{}' is not block.port", s));
    const found at = walk(s, where);
    // A subsystem's output is replaced by the inner output behind it, so wires and logged signals
    // refer to real blocks and nothing later needs to know of subsystems.
    if (const auto sub = at.in->subsystems.find(at.block); sub != at.in->subsystems.end()) {
      const auto o = sub->second->outputs.find(at.rest);
      if (o == sub->second->outputs.end())
        f_->fail(where, fmt::format("subsystem '{}{}' has no output port '{}'; its outputs are {}", at.in->prefix,
                                    at.block, at.rest, fmt::join(sub->second->output_names, ", ")));
      return o->second;
    }
    const int node = node_of(at, where);
    const diagram_node& n = *m_.nodes[size_t(node)];
    // Tested before the general lookup, so that a wire written backwards gets a message of its own
    // instead of "no such port".
    if (n.input_index(at.rest) >= 0) f_->fail(where, fmt::format("'{}' is an input; a wire starts at an output", s));
    const int out = n.output_index(at.rest);
    if (out < 0) no_port(n, at.rest, true, where);
    return {node, out};
  }

  // The inputs a wire into `text` reaches: one, or all that a subsystem's
  // input drives inside.
  std::vector<port_ref> input_ports(std::string_view text, const toml::node& where) const {
    const std::string s = trimmed(text);
    if (s.find('.') == std::string::npos) f_->fail(where, fmt::format("'{}' is not block.port", s));
    const found at = walk(s, where);
    if (const auto sub = at.in->subsystems.find(at.block); sub != at.in->subsystems.end()) {
      const auto i = sub->second->inputs.find(at.rest);
      if (i == sub->second->inputs.end())
        f_->fail(where, fmt::format("subsystem '{}{}' has no input port '{}'; its inputs are {}", at.in->prefix,
                                    at.block, at.rest, fmt::join(sub->second->input_names, ", ")));
      return i->second;
    }
    const int node = node_of(at, where);
    const diagram_node& n = *m_.nodes[size_t(node)];
    if (n.output_index(at.rest) >= 0)
      f_->fail(where, fmt::format("a wire into '{}', which is an output; a wire ends at an input", s));
    const int in = n.input_index(at.rest);
    if (in < 0) no_port(n, at.rest, false, where);
    // A plain block's input is a list of one, so the caller treats it like a subsystem's.
    return {{node, in}};
  }

  // The top scope has no port names, so there a bare name is never an own port and goes on to be
  // refused as not "block.port".
  bool own_port(const std::vector<std::string>& names, const std::string& text) const {
    return std::find(names.begin(), names.end(), text) != names.end();
  }

  void read_connections() {
    const toml::node* n = f_->root().get("connections");
    if (!n) return;
    if (!n->is_array()) f_->fail(*n, "'connections' is an array of 'block.port -> block.port'");
    // Each connection is a part of its own: one at fault is left out and the next is still read.
    for (const auto& c : *n->as_array()) noting([&] { read_connection(c); });
  }

  void read_connection(const toml::node& c) {
    {
      if (!c.is_string()) f_->fail(c, "a connection is a string 'block.port -> block.port'");
      const std::string& text = c.as_string()->get();
      const auto arrow = text.find("->");
      if (arrow == std::string::npos) f_->fail(c, fmt::format("'{}' is not 'block.port -> block.port'", text));
      const std::string from = trimmed(std::string_view(text).substr(0, arrow)),
                        to = trimmed(std::string_view(text).substr(arrow + 2));
      // Inside a subsystem a bare name is one of its own ports.
      const bool from_own = own_port(scope_->input_names, from), to_own = own_port(scope_->output_names, to);
      if (from_own && to_own)
        f_->fail(c, fmt::format("'{}' wires the subsystem's input straight to its output; put a gain of 1 between",
                                text));
      // An output has one source, so a second wire is refused. It makes no wire yet; it only
      // records which inner output stands behind the name for the level outside.
      if (to_own) {
        if (scope_->outputs.contains(to)) f_->fail(c, fmt::format("output '{}' of the subsystem has two wires into it", to));
        scope_->outputs[to] = output_port(from, c);
        return;
      }
      // Resolved before the source, because if the source turns out to be a block at fault, the
      // inputs it would have driven must be known for the handler below.
      const auto targets = input_ports(to, c);
      if (from_own) {
        auto& reached = scope_->inputs[from];
        // Appended, since one input may appear in several connections: "ref -> sum.a" and "ref ->
        // gain.u" leave two entries, and one wire from outside then drives both.
        reached.insert(reached.end(), targets.begin(), targets.end());
        return;
      }
      std::optional<port_ref> source;
      try {
        source = output_port(from, c);
      } catch (const names_a_block_at_fault&) {
        // These inputs have a wire in the file but get none in m_.wires, so they are recorded. The
        // exception then goes on to noting(), which drops the connection without a message.
        for (const port_ref& target : targets) m_.inputs_from_faults.emplace(target.node, target.port);
        throw;
      }
      // One line of text makes as many wires as the target has inputs behind it, all with the same
      // source and place.
      for (const port_ref& target : targets) add_wire({*source, target, f_->place(c)}, c);
    }
  }

  void add_wire(wire w, const toml::node& where) {
    // Keyed by block and port number over the whole model, so it also catches an outer wire that
    // reaches, through a subsystem's input, a port already wired inside.
    const auto [it, fresh] = driven_.emplace(std::pair(w.to.node, w.to.port), w.place);
    if (!fresh)
      f_->fail(where, fmt::format("'{}.{}' has two wires into it; the first is at {}", m_.nodes[size_t(w.to.node)]->name(),
                                  m_.nodes[size_t(w.to.node)]->input_names()[size_t(w.to.port)], it->second));
    m_.wires.push_back(std::move(w));
  }

  // "block.setting", "subsystem.block.setting", or a model parameter by its
  // name alone.
  void read_changes() {
    const toml::node* n = f_->root().get("change");
    if (!n) return;
    if (!n->is_array_of_tables()) f_->fail(*n, "a timed change is written [[change]]");
    std::vector<const toml::table*> in_time;
    for (const auto& c : *n->as_array()) {
      // The time is checked here for all changes, before the sort, because a NaN would break the
      // ordering the sort relies on.
      const auto& t = *c.as_table();
      f_->only_keys(t, {"time", "set", "value"}, "a [[change]]");
      const double time = f_->required_number(t, "time");
      if (!(time >= 0.0 && std::isfinite(time))) f_->fail(*t.get("time"), "a change's 'time' must be 0 or more");
      in_time.push_back(&t);
    }
    // Changes of parameters add up in time order, so they are read in it.
    std::stable_sort(in_time.begin(), in_time.end(), [&](const toml::table* a, const toml::table* b) {
      return f_->required_number(*a, "time") < f_->required_number(*b, "time");
    });
    // `changed` gathers the values set so far and `in_force` is what they work out to. With kp set
    // at 1 s and ki at 2 s, the second evaluation sees both new values.
    parameter_values in_force = top_parameters_, changed;
    for (const toml::table* t : in_time) noting([&] { read_change(*t, in_force, changed); });
  }

  void read_change(const toml::table& change, parameter_values& in_force, parameter_values& changed) {
    const toml::table* t = &change;
    {
      const double time = f_->required_number(*t, "time");
      const std::string what = f_->required_string(*t, "set");
      const toml::node* value = t->get("value");
      if (!value) f_->fail(*t, "'value' is missing");
      // A model parameter's name is tried before block settings.
      if (in_force.contains(what)) {
        changed[what] = f_->to_finite_number(*value, fmt::format("the new value of '{}'", what));
        // Evaluated afresh from the file as written with all changes so far, so the parameters
        // keep to their expressions instead of being patched one by one.
        in_force = evaluate_parameters(original_, original_.root()["parameters"].as_table(), changed);
        m_.changes.push_back({time, what, parameter_change(what, in_force, *t->get("set"))});
        return;
      }
      if (what.find('.') == std::string::npos)
        f_->fail(*t->get("set"), fmt::format("'{}' is not block.setting, nor a parameter of the model", what));
      const found at = walk(what, *t->get("set"));
      if (at.in->subsystems.contains(at.block))
        f_->fail(*t->get("set"), fmt::format("'{}' names a subsystem's parameter, which is fixed for the run", what));
      diagram_node& node = *m_.nodes[size_t(node_of(at, *t->get("set")))];
      // The node checks the setting and value now and returns the change to be made later, so a
      // bad one is found while reading, not in the middle of a run.
      m_.changes.push_back({time, what, node.prepare_change(*f_, at.rest, *value)});
    }
  }

  // A change of a model parameter: every block setting computed from it
  // takes its new value, each through its block's own change.
  prepared_change parameter_change(const std::string& name, const parameter_values& values, const toml::node& where) {
    const toml::table* blocks = original_.root()["blocks"].as_table();
    // Being a map, it keeps one entry for a setting that uses the parameter in several places, so
    // that setting is changed once.
    std::map<std::pair<std::string, std::string>, bool> reached;  // (block, setting)
    for (const auto& place : parameter_places(original_, *blocks, original_.root()["parameters"].as_table())) {
      if (!place.uses.contains(name)) continue;
      const std::string& block = place.keys[0];
      // Keys pi, "parameters", kp mean the plug-in's setting kp; keys pi, gain mean the setting
      // gain of the block itself. Anything further down the path is dropped.
      const bool plugin = place.keys.size() > 2 && place.keys[1] == "parameters";
      reached[{block, plugin ? place.keys[2] : place.keys[1]}] = plugin;
    }
    if (reached.empty()) f_->fail(where, fmt::format("parameter '{}' is used by no block setting", name));
    std::vector<prepared_change> steps;
    for (const auto& [key, plugin] : reached) {
      const auto& [block, setting] = key;
      // A subsystem is kept in top_.subsystems and has no node of its own that could take a
      // change.
      if (!top_.nodes.contains(block))
        f_->fail(where, fmt::format("parameter '{}' sets subsystem '{}', whose parameters are fixed for the run", name,
                                    block));
      // The setting as written, read with every parameter at its value from now on.
      const toml::node& written =
          plugin ? *(*blocks)[block]["parameters"][setting].node() : *(*blocks)[block][setting].node();
      diagram_node& node = *m_.nodes[size_t(top_.nodes.at(block))];
      // Prepared for every setting before any is applied, so a fault in one refuses the whole
      // change.
      steps.push_back(node.prepare_change(with_values(original_, values), setting, written));
    }
    // The steps are moved into the closure, which then owns them and runs them in order of block
    // and setting.
    return [steps = std::move(steps)] {
      for (const auto& s : steps) s();
    };
  }

  void read_log() {
    const auto& t = table("log", false);
    f_->only_keys(t, {"signals", "decimation"}, "[log]");
    const toml::node* signals = t.get("signals");
    if (signals && signals->is_array()) {
      for (const auto& s : *signals->as_array()) noting([&] {
        if (!s.is_string()) f_->fail(s, "a logged signal is a string 'block.port'");
        const std::string name = trimmed(s.as_string()->get());
        // Compared after trimming, so " pi.y" and "pi.y" count as the same signal.
        if (std::any_of(m_.logged.begin(), m_.logged.end(), [&](const logged_signal& l) { return l.name == name; }))
          f_->fail(s, fmt::format("'{}' is logged twice", name));
        // Keeps the name as written while the source may lie deeper: "servo.y" is stored with the
        // inner block's number and port.
        m_.logged.push_back({name, output_port(name, s)});
      });
    } else if (signals) {
      f_->fail(*signals, "'signals' is an array of 'block.port'");
    }
    const double d = f_->number(t, "decimation").value_or(1.0);
    // The upper limit keeps the conversion to int in range; 2.5 fails the comparison with its
    // floor and NaN the first one.
    if (!(d >= 1.0 && d <= 1e9 && d == std::floor(d))) f_->fail(*t.get("decimation"), "'decimation' is a whole number of 1 or more");
    m_.decimation = int(d);
  }

  // Runs one part of the reading; with `problems_`, a fault in it is noted
  // and the part left out.
  template <class Part>
  void noting(Part&& part) {
    // Calls may nest: a bad wire inside a subsystem is noted by the inner call, and the outer one
    // carries on with the same subsystem. Exceptions of other types pass through in either mode.
    if (!problems_) return part();
    try {
      part();
    } catch (const file_error& e) {
      problems_->push_back(e.what());
    } catch (const names_a_block_at_fault&) {
    }
  }

  // The file before any parameter is replaced, needed again whenever a change gives the parameters
  // new values.
  const toml_file& original_;
  const toml_file* f_ = nullptr;  // the file being read, parameters replaced by their values
  std::vector<std::unique_ptr<toml_file>> files_;
  std::span<const std::filesystem::path> folders_;
  plugin_cache* plugins_;
  parameter_values top_parameters_;
  scope top_;
  scope* scope_ = &top_;
  std::map<std::pair<int, int>, std::string> driven_;  // input -> the place of its wire
  std::vector<std::string>* problems_;
  model m_;
  std::uint64_t memory_budget_;
};

}  // namespace

const plugin_cache::entry& plugin_cache::get(const std::string& name, std::span<const std::filesystem::path> folders) {
  // Held while the plug-in is opened, so two threads asking for one name open it once and the
  // second finds the entry.
  const std::lock_guard hold(lock_);
  // The name alone is the key; the folders count only the first time it is asked for. An open that
  // throws stores nothing, so the next call tries again.
  if (const auto found = entries_.find(name); found != entries_.end()) return found->second;
  auto plugin = block_plugin::open(name, folders);
  auto declaration = declaration_of(*plugin);
  return entries_.emplace(name, entry{std::move(plugin), std::move(declaration)}).first->second;
}

model build_model(const toml_file& file, std::span<const std::filesystem::path> plugin_folders, plugin_cache* plugins,
                  std::uint64_t memory_budget) {
  return model_reader(file, plugin_folders, plugins, nullptr, memory_budget).read();
}

model build_model_noting_problems(const toml_file& file, std::span<const std::filesystem::path> plugin_folders,
                                  std::vector<std::string>& problems) {
  // Uses no plug-in cache and the default memory budget. Parts at fault are missing from the
  // returned model, and faults outside noting(), such as a bad stop time, still throw.
  return model_reader(file, plugin_folders, nullptr, &problems).read();
}

model read_model(const std::filesystem::path& file, std::span<const std::filesystem::path> plugin_folders) {
  // The temporary file lives until build_model returns, which is as long as the reader refers to
  // it.
  return build_model(toml_file(file), plugin_folders);
}

}  // namespace capfront::blocks
