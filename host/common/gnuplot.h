// PNGs drawn by gnuplot, run as a program: no shell, the script and the data
// in a scratch folder, its exit status and its complaints checked.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace capfront::output {

// A gnuplot single-quoted string: only the quote itself needs doubling.
std::string gnuplot_string(std::string_view text);

// The lines that choose a PNG terminal of the given size: pngcairo where
// gnuplot has it, else png; names shown as written (noenhanced).
std::string gnuplot_png_terminal(int width, int height);

// The script's first lines: a 1000x600 PNG drawn into `png`.
std::string png_terminal(const std::filesystem::path& png);

// Runs `gnuplot -d SCRIPT` (-d: no start-up file of the user's); the script
// draws to `drawn`, a file in the same scratch folder, which is copied to
// `png` once gnuplot has succeeded. Throws output_error naming `where` when
// gnuplot is missing, fails or draws nothing, with what gnuplot said; on
// success nothing it printed reaches the user.
void draw_with_gnuplot(const std::filesystem::path& script_file, const std::filesystem::path& drawn,
                       const std::filesystem::path& png, std::string_view where);

// Writes the data file through `write_data`, then runs the script that
// `script(data, drawn)` makes (it must draw into `drawn`), and copies the
// PNG to `png`, as draw_with_gnuplot does.
void draw_png(const std::filesystem::path& png, const std::function<void(std::ostream&)>& write_data,
              const std::function<std::string(const std::filesystem::path& data, const std::filesystem::path& drawn)>&
                  script);

}  // namespace capfront::output
