/*
 * Turns the option texts of a command line into checked outputs. check_study_request goes through
 * the options in turn and stops at the first fault, which leaves as a study_usage_error quoting
 * the option. Plot options pass through plot_of, which splits the text and then looks up each name
 * among the table's columns.
 */
#include "study_request.h"

#include <fmt/format.h>

#include <cmath>

namespace capfront::analysis {
namespace {

// "NAME=FILE.png" or "X,Y=FILE.png", its columns in the table.
plot_request plot_of(const std::string& text, std::size_t columns, const run_table& shape, const char* option) {
  const plot_request r = split_plot_option(text);
  // A text without '=' comes back with no columns, so the count test refuses it as well.
  if (r.columns.size() != columns || r.png.empty())
    throw study_usage_error(fmt::format("{} '{}' is not {}=FILE.png", option, text, columns == 1 ? "NAME" : "X,Y"));
  // The lookup is made only for its exception, which is thrown again with the option's text in
  // front.
  for (const auto& c : r.columns) {
    try {
      (void)shape.column(c);
    } catch (const std::invalid_argument& e) {
      throw study_usage_error(fmt::format("{} '{}': {}", option, text, e.what()));
    }
  }
  return r;
}

}  // namespace

// Splits at the first '=', so a later one belongs to the file name. Empty names are kept:
// "a,=f.png" gives "a" and "", because the loop also runs with at equal to the length of the
// names. After the last name, at is one past that length and the loop ends.
plot_request split_plot_option(const std::string& text) {
  const auto eq = text.find('=');
  plot_request r;
  if (eq != std::string::npos) {
    const std::string names = text.substr(0, eq);
    for (std::size_t at = 0; at <= names.size();) {
      const auto comma = std::min(names.find(',', at), names.size());
      r.columns.push_back(names.substr(at, comma - at));
      at = comma + 1;
    }
    r.png = text.substr(eq + 1);
  }
  return r;
}

void refuse_study_options(const study_request& r) {
  if (!r.table.empty() || r.summary || !r.quantiles.empty() || !r.limits.empty() || !r.histograms.empty() ||
      !r.scatters.empty() || r.isolation.isolate || r.isolation.child_run)
    throw study_usage_error("--table, --summary, --quantile, --limit, --hist, --scatter and --isolate belong to a "
                            "sweep or Monte Carlo: give --mc N or a sweep");
}

study_outputs check_study_request(const study_request& r, const run_table& shape, const number_reader& number,
                                  bool table_by_default) {
  study_outputs o;
  o.table = r.table;
  o.mat = r.mat;
  o.table_on_standard_output = table_by_default && r.table.empty() && r.mat.empty();
  o.summary = r.summary;
  // The negated test also refuses NaN.
  for (double q : r.quantiles)
    if (!(q >= 0.0 && q <= 1.0)) throw study_usage_error(fmt::format("--quantile {} is not a fraction from 0 to 1", q));
  o.quantiles = r.quantiles;
  for (const auto& text : r.limits) {
    auto parsed = parse_limits(text, number);
    if (!parsed) throw study_usage_error(parsed.error);
    try {
      (void)shape.column(parsed.value->name);
    } catch (const std::invalid_argument& e) {
      throw study_usage_error(fmt::format("--limit '{}': {}", text, e.what()));
    }
    o.limits.push_back(std::move(*parsed.value));
  }
  // The counts 1 and 2 asked for here are what lets finish_study index the columns without a test.
  for (const auto& h : r.histograms) o.histograms.push_back(plot_of(h, 1, shape, "--hist"));
  for (const auto& s : r.scatters) o.scatters.push_back(plot_of(s, 2, shape, "--scatter"));
  // Zero, negative, NaN and infinite limits are refused, even when --isolate is not given.
  if (r.isolation.time_limit && !(*r.isolation.time_limit > 0.0 && std::isfinite(*r.isolation.time_limit)))
    throw study_usage_error(fmt::format("a time limit of {} s is no time", *r.isolation.time_limit));
  return o;
}

}  // namespace capfront::analysis
