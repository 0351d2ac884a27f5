// A behavioural source (B V= or I=, E or G with VALUE=): a voltage or a
// current given by an expression of the circuit's unknowns and time. A
// voltage source keeps its branch-current row, v(p) - v(n) - f = 0 (the
// linear part stamped with the other sources); a current source adds f
// leaving p and entering n. The partials come from the expression tree.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace capfront::circuit {

class expression;

struct behavioural_source {
  std::string name;
  int p = -1, n = -1;
  int current = -1;  // a voltage source's branch current (its row); -1 for a current source
  std::shared_ptr<const expression> f;
  std::vector<int> inputs;  // per signal of f: an unknown, ground (-1) or time (-2)

  bool is_voltage() const { return current >= 0; }
  // Sets up the scratch space; `inputs` must be bound first.
  void prepare();

  // F += this source's part of the residual. Returns 0, or 1 with `error`
  // set when f or a partial is not finite at this point (a trial point the
  // solver may step back from).
  int residual(double t, const double* y, double* F, std::string& error) const noexcept;
  // pattern(row, column) for each entry jacobian() adds to, in the same
  // order: what a sparse matrix reserves once.
  template <class Entry>
  void pattern(Entry&& entry) const {
    each_entry([&](int row, int col, std::size_t, double) { entry(row, col); });
  }
  // add(row, column, value) for each partial by an unknown.
  template <class Add>
  int jacobian(double t, const double* y, Add&& add, std::string& error) const noexcept {
    if (evaluate(t, y, true, error)) return 1;
    each_entry([&](int row, int col, std::size_t j, double sign) { add(row, col, sign * gradient_[j]); });
    return 0;
  }
  // Ft += dF/dt with the unknowns held.
  int time_derivative(double t, const double* y, double* Ft, std::string& error) const noexcept;

 private:
  int evaluate(double t, const double* y, bool partials, std::string& error) const noexcept;
  // The source's value where the residual takes it: its row, or its nodes.
  void add_to(double value, double* F) const noexcept;
  // f(row, column, signal, sign) for each entry of the Jacobian: a voltage
  // source's row takes -df, a current source's p +df and n -df.
  template <class F>
  void each_entry(F&& f) const {
    for (std::size_t j = 0; j < inputs.size(); ++j) {
      if (inputs[j] < 0) continue;
      if (is_voltage()) {
        f(current, inputs[j], j, -1.0);
      } else {
        if (p >= 0) f(p, inputs[j], j, 1.0);
        if (n >= 0) f(n, inputs[j], j, -1.0);
      }
    }
  }
  mutable std::vector<double> x_, gradient_, scratch_;
  mutable double value_ = 0.0;
};

}  // namespace capfront::circuit
