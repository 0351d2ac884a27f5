// Why a search along one code is exact. With the other code fixed, the
// divider capacitance is affine in the code, the divider ratio
// Cd / (Cd + Cp + C) and with it the bridge's imbalance and the amplifier
// denominators are linear-fractional in it, and so is the output phasor:
// y(n) = (a + b·n) / (c + d·n) with complex a, b, c, d. Its squared
// magnitude is a ratio of two quadratics in n, whose slope vanishes at two
// points at most; besides these it turns only at the pole of the
// denominator. So over the whole codes of a row the least magnitude lies at
// an end of the row or next to one of those points. A row is fitted from
// three hits of the block, the fit checked against two more, and then only
// the ends and the neighbours of the turning points are evaluated; a row
// the fit does not describe, or too flat for the hits to rank its codes, is
// scanned code by code.
#include "trim.h"

#include "block_declaration.h"
#include "json_io.h"
#include "json_parameters.h"
#include "progress_bar.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace capfront::sfun {
namespace {

using cd = std::complex<double>;

// A magnitude for ranking: NaN ranks after every number.
double rank(double magnitude) { return std::isnan(magnitude) ? std::numeric_limits<double>::infinity() : magnitude; }

// Whether a is a better optimum than b: smaller, or as small with smaller codes.
bool better(const trim_point& a, const trim_point& b) {
  if (rank(a.magnitude) != rank(b.magnitude)) return rank(a.magnitude) < rank(b.magnitude);
  return a.code_1 != b.code_1 ? a.code_1 < b.code_1 : a.code_2 < b.code_2;
}

// y(x) = (na + nb·x) / (da + db·x) through three points, x the code over the
// row's length (so the coefficients stay of the size of the outputs).
struct linear_fraction {
  cd na, nb, da, db;
  cd operator()(double x) const { return (na + nb * x) / (da + db * x); }
};

std::optional<linear_fraction> through(double xm, cd w0, cd wm, cd w1) {
  if (w0 == wm || wm == w1 || w0 == w1) return std::nullopt;
  // The cross-ratio of (y; w0, wm, w1) equals that of (x; 0, xm, 1).
  const cd k = (wm - w1) / (wm - w0);
  const double m = xm, span = m - 1.0;
  return linear_fraction{-k * w0 * m, k * w0 * m - w1 * span, -k * m, k * m - span};
}

// Where |y(x)|² = P(x) / Q(x) may turn: the zeros of P'Q - PQ', the least
// point of P (the bridge's balance) and of Q (the pole).
std::vector<double> turning_points(const linear_fraction& f) {
  const double p2 = std::norm(f.nb), p1 = 2.0 * (f.na * std::conj(f.nb)).real(), p0 = std::norm(f.na);
  const double q2 = std::norm(f.db), q1 = 2.0 * (f.da * std::conj(f.db)).real(), q0 = std::norm(f.da);
  std::vector<double> x;
  if (p2 > 0) x.push_back(-p1 / (2.0 * p2));
  if (q2 > 0) x.push_back(-q1 / (2.0 * q2));
  const double a = p2 * q1 - p1 * q2, b = 2.0 * (p2 * q0 - p0 * q2), c = p1 * q0 - p0 * q1;
  if (a != 0.0) {
    const double discriminant = b * b - 4.0 * a * c;
    if (discriminant >= 0.0) {
      const double root = std::sqrt(discriminant);
      x.push_back((-b + root) / (2.0 * a));
      x.push_back((-b - root) / (2.0 * a));
    }
  } else if (b != 0.0) {
    x.push_back(-c / b);
  }
  return x;
}

class row_search {
 public:
  row_search(trim_evaluator& evaluate, int64_t code_1, int64_t max_code)
      : evaluate_(evaluate), code_1_(code_1), max_code_(max_code) {}

  trim_point best() {
    if (max_code_ < 16) return scan();
    const int64_t n = max_code_, mid = n / 2, quarter = n / 4, three_quarters = n - n / 4;
    const double len = double(n);
    const cd w0 = at(0), wm = at(mid), w1 = at(n), wq = at(quarter), w3 = at(three_quarters);
    // Three equal values of a linear-fractional function make it constant.
    if (w0 == wm && wm == w1 && w1 == wq && wq == w3) return point(0);
    const auto fit = through(double(mid) / len, w0, wm, w1);
    double low = std::abs(w0), high = low, scale = 0.0;
    for (cd w : {w0, wm, w1, wq, w3}) {
      low = std::min(low, std::abs(w));
      high = std::max(high, std::abs(w));
      scale = std::max(scale, std::abs(w));
    }
    auto fits = [&](int64_t code, cd w) { return std::abs((*fit)(double(code) / len) - w) <= 1e-7 * scale; };
    // Neighbouring codes a billionth apart or less cannot be ranked by hits.
    const bool ranked = (high - low) / len > 1e-10 * high;
    if (!fit || !fits(quarter, wq) || !fits(three_quarters, w3) || !ranked) return scan();

    std::vector<int64_t> codes = {0, n};
    for (double x : turning_points(*fit)) {
      const double code = x * len;
      if (!std::isfinite(code) || code < -2.0 || code > len + 2.0) continue;
      const auto base = int64_t(std::floor(code));
      for (int64_t c = base - 1; c <= base + 2; ++c)
        if (c >= 0 && c <= n) codes.push_back(c);
    }
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    trim_point best = point(codes.front());
    for (int64_t c : codes)
      if (const auto p = point(c); better(p, best)) best = p;
    return best;
  }

  trim_point scan() {
    trim_point best = point(0);
    for (int64_t c = 1; c <= max_code_; ++c)
      if (const auto p = point(c); better(p, best)) best = p;
    return best;
  }

 private:
  cd at(int64_t code_2) {
    for (const auto& [c, y] : seen_)
      if (c == code_2) return y;
    const cd y = evaluate_(code_1_, code_2);
    seen_.emplace_back(code_2, y);
    return y;
  }
  trim_point point(int64_t code_2) {
    const cd y = at(code_2);
    return {code_1_, code_2, y, std::abs(y)};
  }

  trim_evaluator& evaluate_;
  int64_t code_1_, max_code_;
  std::vector<std::pair<int64_t, cd>> seen_;
};

ordered_json pair(cd z) { return ordered_json::array({z.real(), z.imag()}); }

}  // namespace

trim_ports trim_ports_of(const blocks::block_declaration& declaration, const blocks::block_instance& block) {
  const trim_ports ports{declaration.input_index("trim_code_1"), declaration.input_index("trim_code_2"),
                         declaration.output_index("front_end_output")};
  if (ports.code_1 < 0 || ports.code_2 < 0 || ports.output < 0)
    throw std::invalid_argument(fmt::format(
        "{} has no trim inputs: its declaration file {} names no input trim_code_1 and trim_code_2 and no output "
        "front_end_output; sfun trim nulls the bridge of a front end with trimmed divider capacitances, such as "
        "Arbolin",
        block.label(), declaration.file.string()));
  return ports;
}

cd trim_evaluator::operator()(int64_t code_1, int64_t code_2) {
  block_.set_input(ports_.code_1, double(code_1));
  block_.set_input(ports_.code_2, double(code_2));
  block_.run_outputs(0.0);
  ++hits_;
  return block_.output(ports_.output);
}

trim_point find_trim(trim_evaluator& evaluate, int64_t max_code, const std::function<void(int64_t)>& progress) {
  std::optional<trim_point> best;
  for (int64_t code_1 = 0; code_1 <= max_code; ++code_1) {
    const trim_point p = row_search(evaluate, code_1, max_code).best();
    if (!best || better(p, *best)) best = p;
    if (progress) progress(code_1);
  }
  return *best;
}

trim_point scan_trim(trim_evaluator& evaluate, int64_t max_code) {
  std::optional<trim_point> best;
  for (int64_t code_1 = 0; code_1 <= max_code; ++code_1) {
    const trim_point p = row_search(evaluate, code_1, max_code).scan();
    if (!best || better(p, *best)) best = p;
  }
  return *best;
}

trim_result trim_part(std::shared_ptr<const blocks::block_plugin> plugin, const blocks::block_declaration& declaration,
                      const nlohmann::json& params, const nlohmann::json& inputs, int64_t max_code, bool progress,
                      const std::filesystem::path& plot) {
  const std::string owner = plugin->name();
  auto block = blocks::block_instance::declare(plugin, blocks::parameters_from_json(params, owner));
  blocks::check_declaration(declaration, *block);
  const trim_ports ports = trim_ports_of(declaration, *block);
  std::vector<cd> values(size_t(block->num_inputs()));
  const auto complex = std::make_unique<bool[]>(values.size());
  blocks::inputs_from_json(inputs, values, {complex.get(), values.size()}, owner);
  // A NaN among the inputs makes every code's output NaN: there is no
  // optimum, as there is none for an invalid mode.
  for (size_t k = 0; k < values.size(); ++k)
    if (int(k) != ports.code_1 && int(k) != ports.code_2 &&
        !(std::isfinite(values[k].real()) && std::isfinite(values[k].imag())))
      throw std::invalid_argument(fmt::format("{} at the operating point: --inputs value {} ('{}') is {}; the bridge "
                                              "can be nulled only at finite inputs",
                                              block->label(), k + 1, declaration.inputs[k].name,
                                              std::isnan(values[k].real()) || std::isnan(values[k].imag()) ? "NaN"
                                                                                                           : "infinite"));
  block->complete({complex.get(), values.size()});
  for (size_t k = 0; k < values.size(); ++k) block->set_input(int(k), values[k]);

  trim_evaluator evaluate(*block, ports);
  trim_result r;
  r.untrimmed = evaluate(0, 0);
  // A block that reports a fault at the operating point (an invalid mode)
  // has no bridge to null.
  if (const auto messages = block->take_messages(); !messages.empty())
    throw std::invalid_argument(fmt::format("{} at the operating point: {}", block->label(), messages.front().text));
  if (!std::isfinite(std::abs(r.untrimmed)))
    throw std::invalid_argument(fmt::format("{} gives a non-finite output at the operating point", block->label()));

  output::progress_bar bar("sfun trim", 0.0, double(max_code) + 1.0, !progress);
  r.optimum = find_trim(evaluate, max_code, [&](int64_t code_1) { bar.update(double(code_1) + 1.0); });
  bar.finish();
  const cd y = r.optimum.output;
  r.per_step[0] = evaluate(r.optimum.code_1 + 1, r.optimum.code_2) - y;
  r.per_step[1] = evaluate(r.optimum.code_1, r.optimum.code_2 + 1) - y;
  if (!plot.empty()) plot_trim(evaluate, max_code, r.optimum, plot);
  return r;
}

std::string trim_block(std::shared_ptr<const blocks::block_plugin> plugin, const nlohmann::json& params,
                       const nlohmann::json& inputs, int64_t max_code, const std::filesystem::path& plot) {
  const auto declaration = blocks::declaration_of(*plugin);
  const trim_result r = trim_part(plugin, declaration, params, inputs, max_code, true, plot);
  const trim_point& optimum = r.optimum;
  const cd y = optimum.output, untrimmed = r.untrimmed, step_1 = r.per_step[0], step_2 = r.per_step[1];

  ordered_json out;
  out["trim_code_1"] = optimum.code_1;
  out["trim_code_2"] = optimum.code_2;
  out["front_end_output"] = pair(y);
  out["magnitude"] = optimum.magnitude;
  out["untrimmed"] = pair(untrimmed);
  out["per_step"] = ordered_json::array({pair(step_1), pair(step_2)});
  return dump_json(out);
}

}  // namespace capfront::sfun
