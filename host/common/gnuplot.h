// Drawing a PNG with gnuplot, run as a program: no shell, the script and its
// data in a scratch folder, its exit status and its complaints checked.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace capfront::output {

// A gnuplot single-quoted string: only the quote itself needs doubling.
std::string gnuplot_string(std::string_view text);

// The lines that choose a PNG terminal of the given size: pngcairo where
// gnuplot has it, else png; names shown as written (noenhanced).
std::string gnuplot_png_terminal(int width, int height);

// Runs `gnuplot -d SCRIPT` (-d: no start-up file of the user's); the script
// draws to `drawn`, a file in the same scratch folder, which is copied to
// `png` once gnuplot has succeeded. Throws output_error naming `where` when
// gnuplot is missing, fails or draws nothing; a warning it prints on a plot
// it did draw goes to standard error.
void draw_with_gnuplot(const std::filesystem::path& script_file, const std::filesystem::path& drawn,
                       const std::filesystem::path& png, std::string_view where);

}  // namespace capfront::output
