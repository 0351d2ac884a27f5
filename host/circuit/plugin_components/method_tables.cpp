/*
 * Calls the plug-in methods of one component instance and keeps their results in buffers sized at
 * construction. The constructor finds each equation's methods by slot, refuses an equation that
 * lacks a needed one, and evaluates the constant and derivative coefficients once. The evaluate
 * methods then refill the buffers, skipping derivatives that do not vary. Each plug-in call runs
 * under a plugin_guard that carries its equation and slot.
 */
#include "method_tables.h"

#include "method_faults.h"

namespace capfront::circuit {

namespace {
ne_method installed(const network::equation& e, int slot) {
  auto found = e.methods.find(slot);
  return found == e.methods.end() ? nullptr : found->second;
}
}  // namespace

method_tables::method_tables(const component_instance& instance)
    : record_(instance.record()), site_(&instance.site()), inputs_(instance.input_count(), 0.0) {
  // Points at an element of inputs_, so inputs_ must not be reallocated afterwards.
  if (const int k = instance.time_input(); k >= 0) time_ = &inputs_[k];
  switching_call_ = group_call(NE_GROUP_SWITCHING_FUNCTIONS);
  modes_call_ = group_call(NE_GROUP_MODE_FLAGS);
  const auto& group = instance.group();
  const int n = instance.input_count();
  modes_.assign(instance.mode_count(), 0);
  next_modes_ = modes_;
  if (auto m = group.methods.find(1); m != group.methods.end() && !modes_.empty()) modes_method_ = m->second;
  if (auto s = group.methods.find(0); s != group.methods.end()) {
    switching_method_ = watched(s->second);
    switching_.assign(group.method_sizes.at(0), 0.0);
  }
  // Equations count from 1 in guards and messages, while the tables are indexed from 0; number 0
  // marks a group call.
  int number = 0;
  for (const auto* e : group.equations) {
    ++number;
    equation_calls_.push_back({equation_call(number, NE_SLOT_DERIVATIVE_COEFFICIENTS),
                               equation_call(number, NE_SLOT_DERIVATIVE_PARTIALS),
                               equation_call(number, NE_SLOT_RESIDUAL), equation_call(number, NE_SLOT_RESIDUAL_PARTIALS)});
    equation_table t;
    t.constant.assign(n, 0.0);
    t.derivative.assign(n, 0.0);
    t.partials.assign(n, 0.0);
    t.residual_method = watched(installed(*e, 3));
    t.partials_method = watched(installed(*e, 8));
    t.derivative_method = watched(installed(*e, 0));
    t.differential = e->differential;
    // One value per input for each differential variable: 4 inputs and 2 such variables take 8.
    t.derivative_partials.assign(static_cast<std::size_t>(n) * e->differential.size(), 0.0);
    t.residual_form = t.residual_method != nullptr;
    if (t.residual_form && !t.partials_method)
      throw circuit_error(instance.component() + " equation " + std::to_string(number) +
                          " has a residual but no residual partials (slot 8)");
    if (!t.residual_form && !e->param_methods.contains(0) && !t.derivative_method)
      throw circuit_error(instance.component() + " equation " + std::to_string(number) +
                          " has neither coefficients nor a residual");
    // Constant coefficients depend on the record alone, so this one call serves for good.
    if (auto a = e->param_methods.find(0); a != e->param_methods.end()) {
      plugin_guard guard(*site_, constant_coefficients_method, nullptr, number);
      a->second(record_, t.constant.data());
    }
    if (ne_method flag = installed(*e, 6)) {
      std::uint8_t varies = 0;
      const method_args a = args();
      const plugin_call call = equation_call(number, NE_SLOT_DERIVATIVE_FLAG);
      plugin_guard guard(call);
      flag(&a, &varies);
      t.derivative_varies = varies != 0;
    }
    if (t.derivative_varies) t.derivative_partials_method = watched(installed(*e, 2));
    // Needed even for fixed coefficients: evaluate_derivatives skips those, so this is their only
    // evaluation.
    if (t.derivative_method) {
      const method_args a = args();
      plugin_guard guard(equation_calls_.back()[derivative_call]);
      t.derivative_method(&a, t.derivative.data());
    }
    equations_.push_back(std::move(t));
  }
}

plugin_call method_tables::equation_call(int number, int slot) const {
  return {site_, equation_slot_name(slot), time_, number, slot};
}

plugin_call method_tables::group_call(int slot) const { return {site_, group_slot_name(slot), time_, 0, slot}; }

void method_tables::evaluate_derivatives() noexcept {
  const method_args a = args();
  for (std::size_t e = 0; e < equations_.size(); ++e) {
    auto& t = equations_[e];
    if (!t.derivative_varies) continue;
    if (t.derivative_method) {
      plugin_guard guard(equation_calls_[e][derivative_call]);
      t.derivative_method(&a, t.derivative.data());
    }
    if (t.derivative_partials_method) {
      plugin_guard guard(equation_calls_[e][derivative_partials_call]);
      t.derivative_partials_method(&a, t.derivative_partials.data());
    }
  }
}

// Only for equations in residual form, where the constructor has made sure that both methods
// exist; neither pointer is tested here.
void method_tables::evaluate_residual(int e) noexcept {
  auto& t = equations_[e];
  const method_args a = args();
  plugin_guard guard(equation_calls_[e][residual_call]);
  t.residual_method(&a, &t.residual);
  // One guard covers both calls, so it has to be told that the second has begun, or a fault there
  // would be put down to the residual.
  guard.now(equation_calls_[e][residual_partials_call]);
  t.partials_method(&a, t.partials.data());
}

// Without a switching method the buffer was never sized, so the span is empty.
std::span<const double> method_tables::evaluate_switching() noexcept {
  if (switching_method_) {
    const method_args a = args();
    plugin_guard guard(switching_call_);
    switching_method_(&a, switching_.data());
  }
  return switching_;
}

// Fills next_modes_ and leaves modes_ alone, so the new flags can be compared with the current
// ones.
std::span<const std::int32_t> method_tables::evaluate_modes() noexcept {
  if (modes_method_) {
    const method_args a = args();
    plugin_guard guard(modes_call_);
    modes_method_(&a, next_modes_.data());
  }
  return next_modes_;
}

}  // namespace capfront::circuit
