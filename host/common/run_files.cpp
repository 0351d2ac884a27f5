/*
 * Each path is reduced to an identity, either a device and inode pair or a resolved path, and
 * check_run_files compares these pair by pair, so two spellings of one file count as the same.
 * output_inside sends the folder and the target through the same resolving helper and compares the
 * results. Both report by throwing, and neither creates nor opens a file.
 */
#include "run_files.h"

#include "quoted.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace capfront {
namespace {

namespace fs = std::filesystem;

// What makes two names one file: the inode where the file exists, else the
// path it would be created at.
struct identity {
  // One member carries the answer: an existing file leaves `where` empty, a file yet to be made
  // leaves `inode` unset, so the two kinds never compare equal.
  std::optional<std::pair<dev_t, ino_t>> inode;
  fs::path where;
  bool operator==(const identity&) const = default;
};

fs::path resolved(const fs::path& p) {
  std::error_code error;
  auto absolute = fs::absolute(p, error);
  if (error) return p.lexically_normal();
  // Follows links in the part of the path that exists and keeps the rest, so a file not made yet
  // still resolves.
  auto canonical = fs::weakly_canonical(absolute, error);
  return (error ? absolute : canonical).lexically_normal();
}

identity identify(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return {std::pair(st.st_dev, st.st_ino), {}};
  return {std::nullopt, resolved(p)};
}

std::string named(const run_file& f) { return f.role + " " + quoted_prefix(f.path.string(), 200); }

}  // namespace

void check_run_files(std::span<const run_file> inputs, std::span<const run_file> outputs) {
  std::vector<identity> in, out;
  for (const auto& f : inputs) in.push_back(identify(f.path));
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    const identity id = identify(outputs[k].path);
    for (std::size_t j = 0; j < inputs.size(); ++j)
      if (id == in[j])
        throw std::invalid_argument(named(outputs[k]) + " is " + named(inputs[j]) +
                                    ": an output may not replace a file its run reads");
    for (std::size_t j = 0; j < k; ++j)
      if (id == out[j])
        throw std::invalid_argument(named(outputs[k]) + " is also " + named(outputs[j]) +
                                    ": two outputs of one run may not write the same file");
    out.push_back(id);
  }
}

fs::path output_inside(const fs::path& folder, const std::string& name) {
  const fs::path base = folder.empty() ? fs::path(".") : folder;
  const fs::path target = base / name;
  const fs::path inside = resolved(base), at = resolved(target);
  // Compares whole components, not characters: for the folder /m/ab, /m/ab/x.csv passes, while
  // /m/abc stops at the last component and is refused.
  const auto [end, _] = std::mismatch(inside.begin(), inside.end(), at.begin(), at.end());
  if (name.empty() || end != inside.end() || at == inside)
    throw std::invalid_argument(quoted_prefix(name, 200) + " lies outside the model's folder " +
                                quoted_prefix(base.string(), 200) +
                                ": a model file names outputs only in its own folder or below it");
  return target;
}

}  // namespace capfront
