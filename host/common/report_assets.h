// The report page's own script and style sheet, kept as files in
// host/common/report/ and written into a generated source by the build
// (cmake/embed_text.cmake), so that they are read and changed as what
// they are.
#pragma once

#include <string_view>

namespace capfront::output {

// report/errors.js: catches what goes wrong before anything else runs, so
// that a test (or a user) can read it from the page.
extern const std::string_view report_errors;

// report/plots.js: draws every plot: a chart per panel, the legend beside
// it, the marks as dashed lines; zooming any chart zooms its plot's others
// and re-buckets the window from the full points (or from the buckets when
// the page has none), so that zooming in on a carrier shows its waveform.
// With #zoom-test in the address the page zooms each plot once by itself
// and writes what it drew into #report-status, for the tests.
extern const std::string_view report_plots;

// report/report.css: the page's layout and type.
extern const std::string_view report_style;

}  // namespace capfront::output
