/*
 * Turns a setting's name into a deferred write to the number behind it, and replaces a block's
 * sample time with the one in its table.
 */
#include "configurable_node.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace capfront::blocks {

prepared_change configurable_node::prepare_change(const toml_file& file, std::string_view setting,
                                                  const toml::node& value) {
  std::vector<std::string> names;
  for (auto& [n, target] : settings_) {
    if (n != setting) {
      names.push_back(n);
      continue;
    }
    // Converted here, so a bad value fails while the change is prepared, not when it is applied.
    const double v = file.to_finite_number(value, fmt::format("the new value of '{}.{}'", name(), setting));
    double* where = target;
    // Writes only when called, through a raw pointer, so the setting's storage must outlive the
    // change.
    return [where, v] { *where = v; };
  }
  file.fail(value, names.empty() ? fmt::format("{} has no setting that can change", label())
                                 : fmt::format("{} has no setting '{}'; it has {}", label(), setting,
                                               fmt::join(names, ", ")));
}

void configurable_node::read_sample_time(const toml_file& file, const toml::table& table) {
  const toml::node* n = table.get("sample_time");
  // Without the key, the constructor's time stands.
  if (!n) return;
  if (const auto* pair = n->as_array()) {
    if (pair->size() != 2) file.fail(*n, "'sample_time' is a period or [period, offset]");
    time_ = {file.to_number(*pair->get(0), "the period"), file.to_number(*pair->get(1), "the offset")};
  } else {
    // A bare 1e-6 becomes {1e-6, 0.0}.
    time_ = {file.to_number(*n, "'sample_time'"), 0.0};
  }
}

}  // namespace capfront::blocks
