#include "transfer_function.h"
#include "jacobian_lu.h"

#include <algorithm>

namespace capfront::circuit {

namespace {
// e_plus - e_minus over the unknowns, the reference node left out.
Eigen::VectorXd difference(int size, int plus, int minus) {
  Eigen::VectorXd v = Eigen::VectorXd::Zero(size);
  if (plus >= 0) v[plus] += 1.0;
  if (minus >= 0) v[minus] -= 1.0;
  return v;
}
double across(const Eigen::VectorXd& x, int plus, int minus) {
  return (plus >= 0 ? x[plus] : 0.0) - (minus >= 0 ? x[minus] : 0.0);
}
}  // namespace

std::vector<std::pair<std::string, double>> transfer_function(dae_system& dae, const Eigen::VectorXd& y,
                                                              const tf_analysis& tf, const source_location& where) {
  const circuit& c = dae.model();
  const std::string at = where.prefix() + ".tf: ";
  int out_plus = c.node(tf.output.at(0)), out_minus = tf.output.size() > 1 ? c.node(tf.output[1]) : ground;
  for (const auto& node : tf.output)
    if (c.node(node) == -3) throw elaboration_error(at + "no node " + node + " in the circuit");
  const int n = dae.size();
  // Factored by the circuit's linear solver, as the operating point was.
  jacobian_lu lu(dae);
  if (!lu.factor(0.0, y.data(), nullptr, 0.0, ".tf: ")) throw solver_error(".tf: the circuit's DC Jacobian is singular");
  const auto solved = [&](Eigen::VectorXd b) {
    lu.solve(b);
    return b;
  };

  // The response to a unit change of the input: a V source's value enters
  // its own row with -1, an I source's current leaves p and enters n.
  Eigen::VectorXd response, input_voltage;
  double input_resistance = 0.0;
  if (const auto* v = c.source(tf.input)) {
    Eigen::VectorXd e = Eigen::VectorXd::Zero(n);
    e[v->current] = 1.0;
    response = solved(e);
    input_resistance = -1.0 / response[v->current];  // the source's current flows in at p
  } else {
    const auto i = std::find_if(c.current_sources.begin(), c.current_sources.end(),
                                [&](const current_source& s) { return s.name == tf.input; });
    if (i == c.current_sources.end()) throw elaboration_error(at + tf.input + " is no V or I source of the circuit");
    response = solved(-difference(n, i->p, i->n));
    input_resistance = across(response, i->n, i->p);
  }
  // A unit current into the output node, out of its reference.
  const Eigen::VectorXd injected = solved(difference(n, out_plus, out_minus));
  return {{"transfer_function", across(response, out_plus, out_minus)},
          {"output_impedance_at_" + tf.column, across(injected, out_plus, out_minus)},
          {tf.input + "#input_impedance", input_resistance}};
}

output::signal_table transfer_function_file(const output::signal_table& printed, const tf_analysis& tf,
                                            bool rawfile_names) {
  enum { gain, output_resistance, input_resistance };  // as transfer_function gives them
  const auto value = [&](int k) { return printed.signals.at(std::size_t(k)).re.at(0); };
  const auto name = [&](int k) { return printed.signals.at(std::size_t(k)).name; };
  std::string output_column = tf.column;  // v(out) as V(out)
  if (!output_column.empty()) output_column[0] = 'V';
  output::signal_table t;
  t.title = printed.title;
  t.x_name = rawfile_names ? "v(Transfer_function)" : name(gain);
  t.x = {value(gain)};
  t.signals = {{rawfile_names ? "v(" + tf.input + "#Input_impedance)" : name(input_resistance), false,
                {value(input_resistance)}, {}},
               {rawfile_names ? "v(output_impedance_at_" + output_column + ")" : name(output_resistance), false,
                {value(output_resistance)}, {}}};
  return t;
}

}  // namespace capfront::circuit
