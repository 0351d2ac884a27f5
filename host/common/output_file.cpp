/*
 * Writes results to files so that an existing regular file is replaced in one step by a complete
 * one. The output_file constructor chooses between the destination itself and a temporary beside
 * it; bytes then go through stream_ and descriptor_buffer to fd_, and commit() must come last,
 * since the destructor deletes an uncommitted temporary. write_file and copy_out wrap that
 * sequence. scratch_folder lists its path in scratch_folders under scratch_lock, which is how
 * output_file recognises files that need no temporary.
 */
#include "output_file.h"

#include "descriptor_buffer.h"
#include "standard_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace capfront::output {
namespace {

// The scratch folders alive now, whose files need neither a temporary
// nor a sync: nothing outlives them.
std::mutex scratch_lock;
std::set<fs::path> scratch_folders;

// Compares the direct parent only, so a file in a subfolder of a scratch folder does not count.
// The path is made absolute and normal just as it was when the folder was listed, or a relative
// spelling would not match.
bool in_scratch_folder(const fs::path& file) {
  std::lock_guard lock(scratch_lock);
  return scratch_folders.contains(fs::absolute(file).lexically_normal().parent_path());
}

// The file a symbolic link leads to is the one replaced; the link stays.
fs::path replaced_file(const fs::path& file) {
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() != fs::file_type::symlink) return file;
  auto resolved = fs::weakly_canonical(file, ec);
  return ec ? file : resolved;
}

// ".NAME.PID-N.part" in the folder of `file`, hidden, and short enough for
// any file name (NAME_MAX is 255).
fs::path temporary_beside(const fs::path& file) {
  // The process id keeps two processes apart and the counter two outputs of one process; it is
  // atomic so that threads never draw the same number.
  static std::atomic<unsigned> made{0};
  std::string name = file.filename().string().substr(0, 200);
  return file.parent_path() / fmt::format(".{}.{}-{}.part", name, ::getpid(), ++made);
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);  // the rename made durable, where the file system allows it
  ::close(fd);
}

}  // namespace

// Devices, pipes and what the kernel shows under /proc (/dev/stdout is
// /proc/self/fd/1) are written where they are.
bool written_in_place(const fs::path& file) {
  const std::string absolute = fs::absolute(file).lexically_normal().string();
  if (absolute.starts_with("/dev/") || absolute.starts_with("/proc/")) return true;
  std::error_code ec;
  const auto type = fs::status(file, ec).type();
  // A type of none means that the status could not be read, which does not show a device, so such
  // a file takes the ordinary route through a temporary.
  return type != fs::file_type::not_found && type != fs::file_type::regular && type != fs::file_type::none;
}

std::string failure_reason(int error) { return error != 0 ? std::strerror(error) : "write failed"; }

output_file::output_file(const fs::path& file) : target_(file), stream_(nullptr) {
  seekable_ = !written_in_place(file);
  direct_ = !seekable_ || in_scratch_folder(file);
  if (direct_) {
    written_ = file;
    fd_ = open_standard_output(file);  // descriptor 1 itself now carries what plug-ins print
    if (fd_ < 0) fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } else {
    replaced_ = replaced_file(file);
    struct stat old{};
    // Stays -1 when there is no old file, and commit() then leaves the mode that open() gave.
    // Otherwise the rename would swap the old file's permissions for those of the temporary.
    if (::stat(replaced_.c_str(), &old) == 0) keep_mode_ = int(old.st_mode & 07777);
    written_ = temporary_beside(replaced_);
    registered_.emplace(written_, file);  // before it exists, so that a stop never misses it
    fd_ = ::open(written_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  if (fd_ < 0) {
    // Saved first, because undoing the registration may itself change errno.
    const int error = errno;
    registered_.reset();
    throw output_error(fmt::format("cannot open {} for writing: {}", file.string(), failure_reason(error)));
  }
  buffer_ = std::make_unique<descriptor_buffer>(fd_, !direct_);
  stream_.rdbuf(buffer_.get());
}

// After a finished commit() there is nothing left to do here: fd_ is -1 and committed_ is set. On
// any earlier exit the temporary is deleted, while a direct output keeps whatever had reached it.
output_file::~output_file() {
  if (fd_ >= 0) ::close(fd_);
  if (!direct_ && !committed_) ::unlink(written_.c_str());
}

void output_file::fail(const char* what, int error) {
  // errno can be 0 here when the stream had already failed before the current call, so the error
  // kept by the buffer is asked for instead.
  if (error == 0 && buffer_) error = buffer_->error();
  throw output_error(fmt::format("{} {}: {}", what, target_.string(), failure_reason(error)));
}

void output_file::overwrite(std::uint64_t offset, std::string_view text) {
  errno = 0;
  if (!stream_.flush()) fail("cannot write", errno);
  // pwrite does not move the descriptor's position, so later stream output carries on where it
  // was. A short write counts as a failure too.
  if (::pwrite(fd_, text.data(), text.size(), off_t(offset)) != ssize_t(text.size())) fail("cannot write", errno);
}

void output_file::commit() {
  errno = 0;
  if (!stream_.flush()) fail("cannot write", errno);
  if (!direct_) {
    if (keep_mode_ >= 0 && ::fchmod(fd_, mode_t(keep_mode_)) != 0) fail("cannot write", errno);
    // The contents must be on the disk before the rename; after a crash the name could otherwise
    // lead to an incomplete file.
    if (::fsync(fd_) != 0) fail("cannot write", errno);
  }
  // fd_ is cleared before the close, so that the destructor does not close the same number again
  // when close() reports an error.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) fail("cannot finish writing", errno);
  if (direct_) return;
  if (::rename(written_.c_str(), replaced_.c_str()) != 0) fail("cannot put in place", errno);
  committed_ = true;
  // Dropped only after the rename, so that the temporary stays registered for as long as it exists
  // under its own name.
  registered_.reset();
  sync_folder(replaced_.parent_path());
}

void write_file(const fs::path& file, const std::function<void(std::ostream&)>& body) {
  output_file out(file);
  errno = 0;
  body(out.stream());
  out.commit();
}

void copy_into(const fs::path& from, output_file& out) {
  const std::string to = out.target().string();
  std::ifstream in(from, std::ios::binary);
  if (!in) throw output_error(fmt::format("cannot read back the scratch copy of {}", to));
  std::vector<char> chunk(1 << 18);
  errno = 0;
  while (in) {
    in.read(chunk.data(), std::streamsize(chunk.size()));
    // The last read usually comes up short and ends the loop, but its gcount() characters still
    // have to be written. A real read error is told from the end of the file by bad() below.
    if (!out.stream().write(chunk.data(), in.gcount()))
      throw output_error(fmt::format("cannot write {}: {}", to, failure_reason(errno)));
  }
  if (in.bad()) throw output_error(fmt::format("cannot read back the scratch copy of {}", to));
}

void copy_out(const fs::path& from, const fs::path& to) {
  output_file out(to);
  copy_into(from, out);
  out.commit();
}

scratch_folder::scratch_folder() {
  std::string pattern = (fs::temp_directory_path() / "capfront-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw output_error(fmt::format("cannot make a scratch folder in {}: {}", fs::temp_directory_path().string(),
                                   std::strerror(errno)));
  path_ = pattern;
  registered_.emplace(path_, path_, true);
  std::lock_guard lock(scratch_lock);
  scratch_folders.insert(fs::absolute(path_).lexically_normal());
}

scratch_folder::~scratch_folder() {
  {
    // The inner scope gives the lock back before the files are removed, so other threads need not
    // wait for the disk.
    std::lock_guard lock(scratch_lock);
    scratch_folders.erase(fs::absolute(path_).lexically_normal());
  }
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void check_columns(const signal_table& table, std::string_view where) {
  for (const auto& s : table.signals) {
    bool fits = s.re.size() == table.rows() && (!s.complex || s.im.size() == table.rows());
    if (!fits)
      throw output_error(fmt::format("{}: signal '{}' has {} values ({} imaginary) for {} rows of {}", where, s.name,
                                     s.re.size(), s.im.size(), table.rows(), table.x_name));
  }
}

char* put_number(char* at, double value) {
  // Handled apart so that a NaN with its sign bit set does not come out as "-nan". No terminating
  // zero is written; the returned end is the only mark of the length.
  if (std::isnan(value)) return std::copy_n("nan", 3, at);
  return std::to_chars(at, at + number_room, value).ptr;
}

void append_number(std::string& text, double value) {
  const std::size_t at = text.size();
  // Grows by the full room and is then cut back to what was written: appending 0.5 to 10
  // characters goes to 42 and back to 13.
  text.resize(at + number_room);
  text.resize(std::size_t(put_number(text.data() + at, value) - text.data()));
}

std::string number_text(double value) {
  std::string text;
  append_number(text, value);
  return text;
}

}  // namespace capfront::output
