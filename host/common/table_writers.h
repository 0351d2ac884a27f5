// Writers for a signal table: CSV, the SPICE ASCII rawfile, a MAT-file
// (matio) and a PNG plot (drawn by running gnuplot). Each throws
// output_error naming the file and what went wrong, including a write that
// fails part-way (a full disk, a closed pipe); none reports success for a
// file it could not finish.
#pragma once

#include "signal_table.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace capfront::output {

struct output_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A header row (x_name, then each signal's name; a complex signal as two
// columns "name.re" and "name.im"), then one row per entry of x, every
// number in the shortest text that reads back to the same double. `where`
// names the destination in messages ("standard output" or the file's path).
void write_csv(const signal_table& table, std::ostream& out, std::string_view where);
void write_csv(const signal_table& table, const std::filesystem::path& file);

// An output that takes a table's rows as they are made (attached to
// signal_table::streams), so that a run of any length holds only a bunch of
// rows: the header is written when it is opened, each bunch as it comes, and
// finish() ends it (a file is then put in place; one never finished is
// removed, the old file kept). Only the first `signals` signals are written.
class streamed_output : public row_stream {
 public:
  virtual void finish() = 0;
};
inline constexpr std::size_t all_signals = std::size_t(-1);
std::unique_ptr<streamed_output> stream_csv(const signal_table& header, std::ostream& out, std::string where,
                                            std::size_t signals = all_signals);
std::unique_ptr<streamed_output> stream_csv(const signal_table& header, const std::filesystem::path& file,
                                            std::size_t signals = all_signals);
// The rawfile's point count is filled in at the end, which needs a file:
// to a device or pipe (see written_in_place) write the whole table instead.
std::unique_ptr<streamed_output> stream_raw(const signal_table& header, const std::filesystem::path& file,
                                            std::string_view plotname, std::size_t signals = all_signals);

// Whether `file` is a device or pipe, written where it is (not replaced).
bool written_in_place(const std::filesystem::path& file);

// The SPICE ASCII rawfile: Title, Date, Plotname (`plotname`, e.g.
// "Transient Analysis", "AC Analysis", "DC transfer characteristic",
// "Operating Point"), Flags (real or complex), No. Variables, No. Points,
// Variables (x first, with its type: time, frequency, voltage, current),
// Values. Complex when any signal is complex; the x column then has a zero
// imaginary part, as SPICE writes it.
void write_raw(const signal_table& table, const std::filesystem::path& file, std::string_view plotname);

struct text_column {
  std::string variable;            // a valid MATLAB name no signal takes
  std::vector<std::string> texts;  // one per row
};
struct mat_options {
  std::string x_variable = "t";  // the MAT variable that holds x
};
// A MAT-file (version 5) that MATLAB and Octave load: one double column
// vector per signal (complex for a complex signal) plus the x vector.
// Signal names become valid MATLAB identifiers ("v(p1)" -> "v_p1",
// "n1.i11" -> "n1_i11"; a clash gets a numeric suffix) and the variable
// "signal_names", a cell array of the names as written, in the same order
// as the variable "signal_variables".
// Each of `texts` becomes one more variable, a cell array of char rows.
void write_mat(const signal_table& table, const std::filesystem::path& file, const mat_options& options = {},
               std::span<const text_column> texts = {});

struct plot_options {
  std::vector<std::string> signals;  // names to draw (NAME, or NAME.re .im .mag .phase); empty draws all
  std::string title;                 // defaults to the table's title
  bool log_x = false;                // a frequency response: log x, complex signals as dB and degrees
  std::string x_signal;              // draw against this signal instead of the table's x
  std::optional<std::pair<double, double>> window;  // the x range to draw
};
// A PNG drawn by gnuplot (found on PATH, run without a shell, data passed
// through a temporary file), laid out as plot_layout.h says: stacked panels
// by unit and range, axes labelled with quantity and engineering unit,
// carriers as envelopes with their last periods beside, sampled signals as
// steps, marked instants as lines. An unknown signal name is an error that
// lists the known ones; a missing gnuplot, a failing one or a PNG it did not
// draw is an error that says so.
void write_plot(const signal_table& table, const std::filesystem::path& png, const plot_options& options = {});

// Names of the columns a table has, as `write_plot` matches them.
std::vector<std::string> signal_names(const signal_table& table);

}  // namespace capfront::output
