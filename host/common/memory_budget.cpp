/*
 * Estimates what a run will need in memory or on disk and refuses it before the work starts. The
 * budget comes from the machine's memory or from a size given as text, and the checks compare
 * their estimates with it or with the free disk space. Estimates are computed as doubles, so a
 * huge count gives a huge number instead of wrapping round to a small one. Two of the checks
 * throw, while expansion_over_budget returns its reason and leaves the decision to the caller.
 */
#include "memory_budget.h"

#include "number_text.h"
#include "output_file.h"

#include <fmt/format.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <stdexcept>

namespace capfront::output {

std::uint64_t default_memory_budget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return std::uint64_t(4) << 30;  // unknown: a small machine's share
  // Widened before multiplying, so the product does not overflow where long has 32 bits.
  return std::uint64_t(pages) * std::uint64_t(page) / 2;
}

std::uint64_t read_memory_size(std::string_view text, const std::string& what) {
  // The exponent letters and signs count as part of the number, so "1e9" stays whole. Without a
  // suffix the result is npos: the number is then the whole text, and the min keeps the second
  // substr from throwing.
  const auto digits_end = text.find_first_not_of("0123456789.eE+-");
  std::string_view number = text.substr(0, digits_end), unit = text.substr(std::min(digits_end, text.size()));
  double scale = 1.0;
  if (!unit.empty()) {
    const std::string_view prefixes = "kMGT";
    // The place in the list gives the power of 1024. "1.5G" finds G at 2, so the scale is 1024
    // cubed and the result 1610612736. A space before the suffix is not found and is refused.
    auto at = prefixes.find(unit[0] == 'K' ? 'k' : unit[0]);
    const std::string_view rest = unit.substr(1);
    // A lone B is no prefix and would be refused below, so it is let through first with scale 1.
    if (unit == "B") at = std::string_view::npos, scale = 1.0;
    else if (at == std::string_view::npos || !(rest.empty() || rest == "B" || rest == "iB"))
      throw std::invalid_argument(what + ": '" + std::string(text) +
                                  "' is not a size (a number of bytes, or with k, M, G or T after it)");
    if (at != std::string_view::npos) scale = std::pow(1024.0, double(at + 1));
  }
  const double value = read_number(number, what) * scale;
  // Written as a negation so that NaN fails as well. The scaled value counts: "0.5" is refused,
  // "0.5k" is 512 bytes.
  if (!(value >= 1.0))
    throw std::invalid_argument(what + ": '" + std::string(text) + "' is not a size of at least one byte");
  // Must come before the cast, which is undefined for a double of 2^64 or more; infinity is caught
  // here too.
  if (!(value < 18446744073709551616.0))  // 2^64: what a byte count holds
    throw std::invalid_argument(what + ": '" + std::string(text) + "' is more than 16 EiB, the most a size can be");
  // A fraction of a byte is dropped.
  return std::uint64_t(value);
}

std::string memory_text(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // Stops at the last unit, so larger values stay in EiB. 1536 is divided once and gives "1.5
  // KiB".
  int k = 0;
  while (bytes >= 1024.0 && k < 6) bytes /= 1024.0, ++k;
  return k == 0 ? fmt::format("{:.0f} B", bytes) : fmt::format("{:.3g} {}", bytes, units[k]);
}

void check_kept_rows(double rows, std::size_t values, std::uint64_t budget, std::string_view needed_by) {
  // The numbers alone, without any overhead: 1e6 rows of 10 values are 8e7 bytes, or 76.3 MiB. An
  // estimate equal to the budget passes.
  const double bytes = rows * double(values) * sizeof(double);
  if (bytes <= double(budget)) return;
  throw std::invalid_argument(fmt::format(
      "{} need the whole table in memory: {:.4g} rows of {} values, {}, over the memory budget of {} "
      "(--max-memory); log fewer signals, keep every n-th row (a decimation), or write only CSV or a rawfile, "
      "which are written as the rows come",
      needed_by, rows, values, memory_text(bytes), memory_text(double(budget))));
}

std::optional<std::string> expansion_over_budget(double count, double each, std::uint64_t budget, std::string_view what) {
  // Since `each` is a least size, this is a lower bound, and what it refuses could not have
  // fitted.
  const double bytes = count * each;
  if (bytes <= double(budget)) return std::nullopt;
  return fmt::format("{:.6g} {}, at least {} once expanded, over the memory budget of {} (--max-memory)", count, what,
                     memory_text(bytes), memory_text(double(budget)));
}

void check_streamed_rows(double rows, std::size_t values, const std::filesystem::path& file, std::string_view option) {
  if (written_in_place(file)) return;
  // A bare file name has an empty parent path, which statvfs would not accept; the file then goes
  // into the current folder.
  const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return;  // the opening will say what is wrong with the folder
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize. The need is a lower
  // bound: 1e9 rows of 5 values take at least 1e10 bytes, or 9.31 GiB, so passing does not promise
  // that the table will fit.
  const double least = rows * double(values) * 2.0, free = double(fs.f_bavail) * double(fs.f_frsize);
  if (least <= free) return;
  throw std::invalid_argument(fmt::format(
      "{} '{}' cannot fit its file system: {:.4g} rows of {} values take at least {}, and {} is free; log fewer "
      "signals, write fewer rows (a longer step or a decimation) or write elsewhere",
      option, file.string(), rows, values, memory_text(least), memory_text(free)));
}

}  // namespace capfront::output
