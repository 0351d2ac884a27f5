#include "circuit_block.h"

#include "assembly.h"
#include "circuit.h"
#include "netlist.h"
#include "output_names.h"
#include "probes.h"
#include "operating_point.h"
#include "transient.h"
#include "plot_layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <cctype>
#include <numeric>
#include <string>
#include <utility>

namespace capfront::blocks {

namespace ckt = capfront::circuit;

namespace {

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Union-find over the circuit's nodes and ground (the last index).
struct node_classes {
  explicit node_classes(int nodes) : parent(size_t(nodes) + 1) { std::iota(parent.begin(), parent.end(), 0); }
  int index(int node) const { return node == ckt::ground ? int(parent.size()) - 1 : node; }
  int find(int node) {
    int k = index(node);
    while (parent[size_t(k)] != k) k = parent[size_t(k)] = parent[size_t(parent[size_t(k)])];
    return k;
  }
  void join(int a, int b) { parent[size_t(find(a))] = find(b); }
  std::vector<int> parent;
};

}  // namespace

class circuit_node : public configurable_node {
 public:
  circuit_node(const toml_file& f, const std::string& name, const toml::table& t,
               std::span<const std::filesystem::path> folders, double stop_time, std::vector<run_file>& read)
      : configurable_node(name, {}, {}, "circuit", sample_time{}) {
    f.only_keys(t, {"netlist", "sample_time", "inputs", "outputs", "parameters", "hold"}, fmt::format("circuit block '{}'", name));
    const std::string written = f.required_string(t, "netlist");
    std::filesystem::path file = written;
    if (file.is_relative()) file = f.path().parent_path() / file;
    read_sample_time(f, t);
    const sample_time own = declared_sample_time();
    if (!t.get("sample_time") || !(own.period > 0.0) || !std::isfinite(own.period))
      f.fail(t.get("sample_time") ? *t.get("sample_time") : static_cast<const toml::node&>(t),
             fmt::format("circuit block '{}' needs a 'sample_time' of a positive, finite period", name));
    period_ = own.period;
    if (const auto hold = f.string(t, "hold")) {
      if (*hold != "zero" && *hold != "linear")
        f.fail(*t.get("hold"), fmt::format("'hold' is \"zero\" (inputs held between instants) or \"linear\" (each "
                                           "carried on along the line through its last two instants), not \"{}\"",
                                           *hold));
      linear_hold_ = *hold == "linear";
    }

    ckt::parameter_values replaced;
    if (const toml::node* p = t.get("parameters")) {
      if (!p->is_table()) f.fail(*p, "'parameters' is a table of the netlist's .param values by name");
      for (const auto& [key, v] : *p->as_table())
        replaced[lower(std::string(key.str()))] = f.to_finite_number(v, fmt::format("parameter '{}'", key.str()));
    }
    const toml::node& at = *t.get("netlist");
    static const toml::table no_parameters;
    try {
      netlist_ = ckt::read_netlist(file);
      // A .param, or an element's value or an N line's parameter as a .tol
      // names it ("r1", "n1.l1"), which the netlist's own .tol may spread.
      for (const auto& [key, v] : *(t.get("parameters") ? t.get("parameters")->as_table() : &no_parameters))
        if (!ckt::tolerance_target_value(netlist_, lower(std::string(key.str()))))
          f.fail(v, fmt::format("circuit block '{}': the netlist has no .param, element or component parameter {}", name,
                                key.str()));
      if (!replaced.empty()) netlist_ = ckt::netlist_at(netlist_, replaced);
      circuit_ = ckt::elaborate(netlist_, folders);
    } catch (const file_error&) {
      throw;
    } catch (const std::exception& e) {
      f.fail(at, fmt::format("circuit block '{}': {}", name, e.what()));
    }
    read.push_back({file, "the netlist of block '" + name + "'"});
    for (const auto& inc : netlist_.included) read.push_back({inc, "a file the netlist of block '" + name + "' includes"});
    if (circuit_->size() == 0) f.fail(at, fmt::format("circuit block '{}': the circuit has no unknown to simulate", name));

    std::vector<std::string> inputs, outputs;
    if (const toml::node* p = t.get("inputs")) {
      if (!p->is_table()) f.fail(*p, "'inputs' is a table: port = the name of an EXTERNAL source");
      for (const auto& [key, v] : *p->as_table()) {
        if (!v.is_string()) f.fail(v, "an input names an EXTERNAL V or I source of the netlist");
        const std::string source = lower(std::string(*v.value<std::string>()));
        bound_input b;
        for (auto& s : circuit_->voltage_sources)
          if (s.name == source) b.drive = &s.drive;
        for (auto& s : circuit_->current_sources)
          if (s.name == source) b.drive = &s.drive, b.current = true;
        if (!b.drive) f.fail(v, fmt::format("circuit block '{}': the netlist has no V or I source {}", name, source));
        if (!b.drive->external)
          f.fail(v, fmt::format("circuit block '{}': source {} is not EXTERNAL ('{} n+ n- EXTERNAL')", name, source, source));
        for (const auto& other : inputs_)
          if (other.drive == b.drive) f.fail(v, fmt::format("circuit block '{}': two inputs drive {}", name, source));
        b.name = source;
        inputs_.push_back(b);
        inputs.push_back(std::string(key.str()));
        facts_.inputs.push_back(fmt::format("{} = {}", key.str(), source));
      }
    }
    const toml::node* o = t.get("outputs");
    if (!o || !o->is_table() || o->as_table()->empty())
      f.fail(o ? *o : static_cast<const toml::node&>(t),
             fmt::format("circuit block '{}' needs 'outputs': port = v(n), i(vname) or inst.var", name));
    std::vector<ckt::output_request> requests;
    for (const auto& [key, v] : *o->as_table()) {
      if (!v.is_string()) f.fail(v, "an output is v(n), v(a,b), i(vname) or inst.var");
      const std::string written_name = *v.value<std::string>();
      const ckt::output_name_reading named = ckt::output_named(written_name);
      if (!named.error.empty() || named.request.ac_form != 0)
        f.fail(v, fmt::format("'{}' is no output: give v(n), v(a,b), i(vname) or inst.var", lower(written_name)));
      ckt::output_request r = named.request;
      // Named by the model's table, not by the netlist: no file, no line.
      r.where = {};
      try {
        probes_.push_back(ckt::probes_of(*circuit_, {r}).front());
      } catch (const std::exception& e) {
        f.fail(v, fmt::format("circuit block '{}': {} (the netlist {})", name, e.what(), written));
      }
      outputs.push_back(std::string(key.str()));
      facts_.outputs.push_back(fmt::format("{} = {}", key.str(), r.column));
    }
    set_ports(std::move(inputs), std::move(outputs));
    for (const auto& a : netlist_.analyses)
      if (a.tran) {
        uic_ = a.tran->uic;
        tmax_ = a.tran->tmax;
        break;
      }
    stop_time_ = stop_time > 0.0 ? stop_time : period_;
    feed_through_ = implies_feed_through();
    facts_.unknowns = circuit_->size();
    facts_.feed_through = feed_through_;
  }

  bool feeds_through(int) const override { return feed_through_; }
  // Under uic the states start from .ic whatever the inputs; the operating
  // point is a DC solution, in which every output moves with the inputs.
  bool starts_from_inputs() const { return !inputs_.empty() && (feed_through_ || !uic_); }
  bool runs_between_instants() const override { return false; }
  bool has_update() const override { return true; }
  std::optional<double> parameter(const std::string& key) const { return ckt::tolerance_target_value(netlist_, key); }
  const std::vector<ckt::tolerance_card>& tolerances() const { return netlist_.tolerances; }
  const circuit_block_facts& facts() const {
    facts_.counts = counts();
    return facts_;
  }

  void hit(double t) override {
    try {
      now_ = t;
      if (!run_) {
        take_inputs();
        start();
      } else {
        if (t > run_->time()) run_->advance_to(t, no_rows);
        if (feed_through_ && take_inputs()) run_->restart_after_change();
      }
    } catch (const std::exception& e) {
      fail(e);
    }
    read_outputs();
  }

  // The inputs at this instant, for the interval that follows. At the first
  // hit, inputs that changed since the circuit took them come from drivers
  // that ran after it, in a loop its start closes: the blocks it drives have
  // seen its first evaluation, so that start stands (its states held) and
  // the new inputs drive the first interval, as at any other instant.
  void update() override {
    try {
      if (run_ && take_inputs()) run_->restart_after_change();
    } catch (const std::exception& e) {
      fail(e);
    }
  }

 private:
  struct bound_input {
    std::string name;
    ckt::source_spec* drive = nullptr;
    bool current = false;
    // The linear hold: the input at the instant before the one in the source.
    double previous = 0.0;
    std::optional<double> previous_time;
  };

  [[noreturn]] void fail(const std::exception& e) const {
    throw run_error(fmt::format("{}: {}", label(), e.what()));
  }

  // Sets each EXTERNAL source to its input at the instant now_ (and, with
  // the linear hold, to the slope from the input's previous instant);
  // whether any value or slope changed.
  bool take_inputs() {
    bool changed = false;
    for (size_t k = 0; k < inputs_.size(); ++k) {
      const double v = in(k).real();
      if (!std::isfinite(v))
        throw run_error(fmt::format("{}: input '{}' ({}) is not finite", label(), input_names()[k], inputs_[k].name));
      bound_input& b = inputs_[k];
      double slope = 0.0;
      if (linear_hold_) {
        if (run_ && b.drive->external_from < now_) b.previous = b.drive->dc, b.previous_time = b.drive->external_from;
        if (b.previous_time) slope = (v - b.previous) / (now_ - *b.previous_time);
      }
      changed = changed || v != b.drive->dc || slope != b.drive->external_slope;
      b.drive->dc = v;
      b.drive->external_slope = slope;
      b.drive->external_from = now_;
    }
    return changed;
  }

  // From the operating point (or .ic under uic) at t = 0, with the inputs
  // as they are now, held back to t = 0; then on to the first instant,
  // which an offset puts later. The counts and events are those of the
  // run the circuit goes on with.
  void start() {
    run_.reset();
    stats_ = {};
    facts_.events.clear();
    dae_ = std::make_unique<ckt::dae_system>(*circuit_);
    ckt::check_dc_paths(*dae_, 0.0);
    ckt::tran_analysis tran;
    tran.tstep = period_;
    tran.tstop = stop_time_;
    tran.uic = uic_;
    tran.tmax = tmax_;
    // Kept only once started: a run whose start failed has no counts to give.
    auto run = std::make_unique<ckt::transient_run>(*dae_, tran, stats_);
    run->on_event([this](const ckt::switching_event& e) {
      facts_.events.push_back({e.t, ckt::describe(e, " ")});
    });
    run->start(no_rows);
    run_ = std::move(run);
    if (now_ > 0.0) run_->advance_to(now_, no_rows);
  }

  void read_outputs() {
    const auto& y = run_->state();
    for (size_t k = 0; k < probes_.size(); ++k) outputs_[k] = ckt::value_of(probes_[k], y);
  }

  circuit_block_counts counts() const {
    if (!run_) return {};
    const ckt::run_statistics before = stats_;
    run_->finish();  // adds the integrator's counts since its last restart to stats_
    const circuit_block_counts c{stats_.steps, stats_.rejected, stats_.events};
    stats_ = before;
    return c;
  }

  // Whether an output at an instant can move with an input at that instant.
  // A conservative reading of the stamps: a restart holds every capacitor's
  // voltage and every inductor's current, so a node joined to ground by
  // capacitors and independent sources other than the inputs keeps its
  // voltage when an input jumps; an inductor's current keeps its value
  // unless a current source is an input. Anything else (a resistive path, a
  // controlled or behavioural source, a component's variable, a source's
  // current) counts as feed-through, as does every output when an input
  // source closes a loop of capacitors and sources.
  bool implies_feed_through() const {
    const ckt::circuit& c = *circuit_;
    node_classes held(static_cast<int>(c.nodes.size()));
    const auto is_input = [&](const ckt::source_spec& s) {
      return std::any_of(inputs_.begin(), inputs_.end(), [&](const bound_input& b) { return b.drive == &s; });
    };
    for (const auto& cap : c.capacitors) held.join(cap.p, cap.n);
    for (const auto& v : c.voltage_sources)
      if (!is_input(v.drive)) held.join(v.p, v.n);
    for (const auto& v : c.voltage_sources)
      if (is_input(v.drive) && held.find(v.p) == held.find(v.n)) return !inputs_.empty();
    const bool current_input = std::any_of(inputs_.begin(), inputs_.end(), [](const bound_input& b) { return b.current; });
    for (const auto& p : probes_) {
      const bool node_pair = p.plus < static_cast<int>(c.nodes.size()) && p.minus < static_cast<int>(c.nodes.size());
      if (node_pair && held.find(p.plus) == held.find(p.minus)) continue;
      const bool inductor = p.minus == ckt::ground &&
                            std::any_of(c.inductors.begin(), c.inductors.end(), [&](const auto& l) { return l.current == p.plus; });
      if (inductor && !current_input) continue;
      return !inputs_.empty();
    }
    return false;
  }

  static void no_rows(double, const Eigen::VectorXd&) {}

  double period_ = 0.0, stop_time_ = 0.0;
  bool uic_ = false, feed_through_ = true, linear_hold_ = false;
  double now_ = 0.0;  // the instant of the last hit
  std::optional<double> tmax_;
  ckt::netlist netlist_;
  std::unique_ptr<ckt::circuit> circuit_;
  std::vector<bound_input> inputs_;
  std::vector<ckt::probe> probes_;
  std::unique_ptr<ckt::dae_system> dae_;
  mutable ckt::run_statistics stats_;
  std::unique_ptr<ckt::transient_run> run_;
  mutable circuit_block_facts facts_;
};

std::unique_ptr<configurable_node> make_circuit_block(const toml_file& file, const std::string& name,
                                                      const toml::table& table,
                                                      std::span<const std::filesystem::path> plugin_folders,
                                                      double stop_time, std::vector<run_file>& read) {
  return std::make_unique<circuit_node>(file, name, table, plugin_folders, stop_time, read);
}

const circuit_block_facts* circuit_facts(const diagram_node& node) {
  const auto* c = dynamic_cast<const circuit_node*>(&node);
  return c ? &c->facts() : nullptr;
}

bool circuit_starts_from_inputs(const diagram_node& node) {
  const auto* c = dynamic_cast<const circuit_node*>(&node);
  return c && c->starts_from_inputs();
}

std::string switching_events(const circuit_block_facts& facts) {
  const auto& events = facts.events;
  if (events.empty()) return "no switching events";
  const size_t shown = std::min<size_t>(5, events.size());
  std::string text = "switching events: ";
  for (size_t k = 0; k < shown; ++k) {
    const auto& [t, changes] = events[k];
    const auto scale = output::engineering_scale(t, "s");
    text += fmt::format("{}{} at {:.6g} {}", k ? ", " : "", changes.empty() ? "an event" : changes,
                        t * scale.factor, output::scaled_unit(scale, "s"));
  }
  if (events.size() > shown) text += fmt::format(" and {} more", events.size() - shown);
  return text;
}

std::optional<double> circuit_parameter(const diagram_node& node, const std::string& name) {
  const auto* c = dynamic_cast<const circuit_node*>(&node);
  return c ? c->parameter(lower(name)) : std::nullopt;
}

std::vector<std::pair<std::string, analysis::tolerance>> circuit_tolerances(const diagram_node& node) {
  std::vector<std::pair<std::string, analysis::tolerance>> out;
  if (const auto* c = dynamic_cast<const circuit_node*>(&node))
    for (const auto& card : c->tolerances()) out.emplace_back(node.name() + "." + card.name, card.tol);
  return out;
}

}  // namespace capfront::blocks
