// One self-contained HTML page per run: what was run (its text), how the
// run went, what it measured, its signals as interactive plots (dygraphs,
// inlined from the installed package; the same units, panels and envelopes
// as the PNGs), pictures (histograms, scatter plots, a diagram) and a table.
// The page needs no network and opens from disk.
#pragma once

#include "signal_table.h"
#include "table_writers.h"

#include <filesystem>
#include <string>
#include <vector>

namespace capfront::output {

struct report_plot {
  std::string heading;  // "Transient Analysis"
  signal_table table;   // whatever columns the run kept (a decimated copy will do)
  plot_options options;
  std::string full_csv;  // a link to the run's full table, relative to the report, or empty
};

struct report_picture {
  std::string heading;
  std::filesystem::path file;  // a PNG or SVG, embedded into the page
};

// A histogram or scatter plot of a study, drawn by the page (zoomable):
// values already scaled to the axes' labels.
struct report_chart {
  std::string heading;     // "histogram of peak"
  bool histogram = false;  // bars: x holds the bins' edges (one more than y), y their counts
  std::string x_label, y_label;
  std::vector<double> x, y;  // or the points of a scatter
  struct limit {
    char axis = 'x';  // a line across the chart at x (or y) = at
    double at = 0.0;
  };
  std::vector<limit> limits;
  std::string note;  // the yield inside the limits, or empty
};

struct report_table {
  std::string heading;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::string note;  // "the first 2000 of 10000 runs", or empty
};

struct report {
  std::string tool;          // "netsim run"
  std::string title;
  std::string source_name;   // the netlist or model file as given
  std::string source_text;   // its text, shown escaped
  std::vector<std::string> summary;       // lines: steps, events, wall time
  std::vector<std::string> measurements;  // "NAME = VALUE" lines
  std::vector<report_plot> plots;
  std::vector<report_picture> pictures;
  std::vector<report_table> tables;
  std::vector<report_chart> charts;
};

// A series' points go into the page whole while the plot holds no more
// values than this; beyond, only the per-bucket least and largest values go
// in, and zooming in shows those (the full table is the CSV's).
inline constexpr std::size_t report_full_values = 500000;
// The buckets a plot is decimated to: about what a screen shows.
inline constexpr std::size_t report_buckets = 2000;

// The files holding dygraphs and its style sheet, as found when the build
// was configured.
std::filesystem::path dygraphs_script();
std::filesystem::path dygraphs_style();

// Writes the page through write_file; throws output_error naming the file
// (or the picture that cannot be read, or dygraphs when it is not installed).
void write_report(const report& r, const std::filesystem::path& file);

// Text made safe inside HTML elements and attributes.
std::string html_escaped(std::string_view text);

}  // namespace capfront::output
