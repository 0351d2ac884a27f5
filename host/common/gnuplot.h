// PNGs drawn by gnuplot, run as a program: no shell, the script and the data
// in a scratch folder, its exit status and its complaints checked.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace capfront::output {

// A gnuplot single-quoted string.
std::string gnuplot_string(std::string_view text);

// The script's first lines: a 1000x600 PNG (pngcairo where gnuplot has it),
// names shown as written (no enhanced-text subscripts), drawn into `png`.
std::string png_terminal(const std::filesystem::path& png);

// Writes the data file through `write_data`, then runs the script that
// `script(data, drawn)` makes (it must draw into `drawn`), and copies the
// PNG to `png`. Throws output_error naming `png`: a missing gnuplot, a
// failed script (with gnuplot's complaints), a file not written. A drawing
// that came with warnings is kept and the warnings go to standard error.
void draw_png(const std::filesystem::path& png, const std::function<void(std::ostream&)>& write_data,
              const std::function<std::string(const std::filesystem::path& data, const std::filesystem::path& drawn)>&
                  script);

}  // namespace capfront::output
