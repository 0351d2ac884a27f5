/*
 * Turns signal tables and study run tables into numpy structured arrays, and keeps copies of rows
 * while a run goes on. For signals, csv_columns sets the column order, which structured_array
 * fills by position and units_of repeats as keys, so the three must treat complex signals alike.
 * Signal values are copied straight into the array's memory, while run tables are assigned field
 * by field through numpy because one field holds Python objects.
 */
#include "tables.h"

#include <cstring>

namespace capfront::python {

namespace {

// Clamps the request, so the default of the largest size_t means all: with 5 signals, 2 gives 2
// and the default gives 5.
std::size_t shown(const output::signal_table& t, std::size_t signals) { return std::min(signals, t.signals.size()); }

// An empty structured array of `rows` rows with these fields.
py::array empty_records(const std::vector<std::pair<std::string, const char*>>& fields, std::size_t rows) {
  py::list dtype;
  for (const auto& [name, format] : fields) dtype.append(py::make_tuple(name, format));
  return py::module_::import("numpy").attr("empty")(rows, py::arg("dtype") = dtype);
}

}  // namespace

// `signals` counts signals, not columns: 1 with a complex first signal gives three names, x,
// NAME.re and NAME.im.
std::vector<std::string> csv_columns(const output::signal_table& t, std::size_t signals) {
  std::vector<std::string> names{t.x_name};
  for (std::size_t k = 0; k < shown(t, signals); ++k) {
    const auto& s = t.signals[k];
    if (s.complex) {
      names.push_back(s.name + ".re");
      names.push_back(s.name + ".im");
    } else {
      names.push_back(s.name);
    }
  }
  return names;
}

py::array structured_array(const output::signal_table& t, std::size_t signals) {
  std::vector<std::pair<std::string, const char*>> fields;
  for (auto& name : csv_columns(t, signals)) fields.emplace_back(std::move(name), "<f8");
  const std::size_t rows = t.rows();
  py::array a = empty_records(fields, rows);
  auto* base = static_cast<char*>(a.mutable_data());
  const auto stride = std::size_t(a.itemsize());
  // The fields are packed 8-byte doubles, so a column starts at 8 times its index. With x and one
  // complex signal a row is 24 bytes, and column 1 of row 2 lies at 2 * 24 + 8 = 56. `values` must
  // hold at least `rows` entries.
  const auto put = [&](std::size_t column, const std::vector<double>& values) {
    for (std::size_t r = 0; r < rows; ++r) std::memcpy(base + r * stride + column * sizeof(double), &values[r], sizeof(double));
  };
  put(0, t.x);
  std::size_t column = 1;
  for (std::size_t k = 0; k < shown(t, signals); ++k) {
    const auto& s = t.signals[k];
    // `column` moves on by two for a complex signal and by one for a real one, in step with the
    // names from csv_columns.
    put(column++, s.re);
    if (s.complex) put(column++, s.im);
  }
  return a;
}

py::dict units_of(const output::signal_table& t, std::size_t signals) {
  py::dict units;
  units[py::str(t.x_name)] = t.x_unit;
  for (std::size_t k = 0; k < shown(t, signals); ++k) {
    const auto& s = t.signals[k];
    if (s.complex) {
      units[py::str(s.name + ".re")] = s.unit;
      units[py::str(s.name + ".im")] = s.unit;
    } else {
      units[py::str(s.name)] = s.unit;
    }
  }
  return units;
}

py::array runs_array(const analysis::run_table& table) {
  std::vector<std::pair<std::string, const char*>> fields{{"run", "<i8"}};
  for (const auto& n : table.parameter_names) fields.emplace_back(n, "<f8");
  for (const auto& n : table.measurement_names) fields.emplace_back(n, "<f8");
  fields.emplace_back("failure", "O");
  py::array a = empty_records(fields, table.rows.size());  // every field is set below
  std::vector<std::int64_t> runs;
  py::list failures;
  for (const auto& row : table.rows) {
    runs.push_back(row.run);
    failures.append(row.failure);
  }
  a[py::str("run")] = py::array_t<std::int64_t>(py::ssize_t(runs.size()), runs.data());
  // Gathers one value per row and assigns the whole field; numpy copies the values, so `v` may go
  // out of scope afterwards.
  const auto column = [&](const std::string& name, auto value) {
    std::vector<double> v;
    for (const auto& row : table.rows) v.push_back(value(row));
    a[py::str(name)] = py::array_t<double>(py::ssize_t(v.size()), v.data());
  };
  // at(k) throws std::out_of_range if a row holds fewer values than there are names, so failed
  // runs need full-length rows too.
  for (std::size_t k = 0; k < table.parameter_names.size(); ++k)
    column(table.parameter_names[k], [k](const analysis::run_row& r) { return r.parameters.at(k); });
  for (std::size_t k = 0; k < table.measurement_names.size(); ++k)
    column(table.measurement_names[k], [k](const analysis::run_row& r) { return r.measurements.at(k); });
  a[py::str("failure")] = failures;
  return a;
}

void row_copy::take(const output::signal_table& table, std::size_t first) {
  // Only a copy still without signals and rows takes the headings; later calls must bring the same
  // signals in the same order, since values are appended by index.
  if (copy_.signals.empty() && copy_.x.empty()) {
    copy_.title = table.title;
    copy_.x_name = table.x_name;
    copy_.x_unit = table.x_unit;
    copy_.signals.clear();
    for (const auto& s : table.signals) copy_.signals.push_back({s.name, s.complex, {}, {}, s.unit, s.discrete});
  }
  // Rows before `first` are not copied: with first = 5 and 8 rows, rows 5, 6 and 7 are appended.
  // Passing a row twice would store it twice.
  for (std::size_t r = first; r < table.rows(); ++r) {
    copy_.x.push_back(table.x[r]);
    for (std::size_t k = 0; k < table.signals.size(); ++k) {
      copy_.signals[k].re.push_back(table.signals[k].re[r]);
      // `im` stays empty for a real signal, which structured_array relies on `complex` to skip.
      if (table.signals[k].complex) copy_.signals[k].im.push_back(table.signals[k].im[r]);
    }
  }
}

}  // namespace capfront::python
