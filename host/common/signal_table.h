// The signals a run logged, as columns against one independent variable
// (time, frequency or a swept source value): what every output writer takes.
#pragma once

#include <complex>
#include <span>
#include <string>
#include <vector>

namespace capfront::output {

struct signal {
  std::string name;        // as the user wrote it, e.g. "v(p1)", "n1.i11", "front_end.front_end_output"
  bool complex = false;
  std::vector<double> re;  // one value per row
  std::vector<double> im;  // one value per row when complex, else empty
  std::string unit;        // "V", "A", "s", "Hz", "F", "1" (dimensionless); empty when not known
  bool discrete = false;   // sampled: holds its value between rows, drawn as steps
};

// An instant worth marking on the x axis: a switching event, a timed change.
struct marked_instant {
  double x = 0.0;
  std::string label;  // "n1 switches", "front_end.tias changed"
};

struct signal_table;

// Takes a table's rows as a run makes them: the outputs that need not hold
// the whole table (CSV, the rawfile) write them out at once.
class row_stream {
 public:
  virtual ~row_stream() = default;
  // Rows `first` to the end of what `table` holds; `table.rows_before` rows
  // were dropped before the first one held.
  virtual void take(const signal_table& table, std::size_t first) = 0;
};

struct signal_table {
  std::string title;            // a netlist's title line, or the model's name
  std::string x_name = "time";  // the first column: "time", "frequency", or a swept source's name
  std::string x_unit = "s";     // the first column's unit
  std::vector<double> x;
  std::vector<signal> signals;
  std::vector<marked_instant> marks;  // in x order

  // Appends one row: `values` holds one entry per signal, in signal order
  // (the imaginary part is dropped for a real signal).
  void add_row(double x_value, std::span<const std::complex<double>> values);
  std::size_t rows() const { return x.size(); }

  // Streaming. Once `streams` are attached, rows reach each of them in
  // bunches of `bunch`; unless `keep_rows`, they are then dropped, so that a
  // table of any length holds at most `bunch` rows (reserve no more than
  // rows_to_hold). A producer that appends rows by hand (pushing into x and
  // the columns) calls row_appended() after each; the owner calls
  // pass_rows() once the run is done.
  std::vector<row_stream*> streams;
  bool keep_rows = true;
  std::size_t bunch = 4096;
  std::size_t rows_before = 0;  // dropped rows, all passed on
  std::size_t rows_passed = 0;  // of the rows held, those passed on
  void row_appended() {
    if (!streams.empty() && x.size() - rows_passed >= bunch) pass_rows();
  }
  void pass_rows();
  std::size_t rows_to_hold(std::size_t wanted) const;
};

}  // namespace capfront::output
