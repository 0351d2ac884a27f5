/*
 * Collects stream output in a 256 KiB buffer and hands it to write(2). Blocks that fit are copied
 * in by xsputn; a full buffer, a flush or a larger block goes through drain and write_all, which
 * retries interrupted and partial writes, counts the bytes and keeps the first errno.
 */
#include "descriptor_buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace capfront::output {

descriptor_buffer::descriptor_buffer(int fd, bool early_writeback)
    : fd_(fd), early_writeback_(early_writeback), buffer_(1 << 18) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

descriptor_buffer::int_type descriptor_buffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int descriptor_buffer::sync() { return drain() ? 0 : -1; }

std::streamsize descriptor_buffer::xsputn(const char* s, std::streamsize n) {
  if (n < epptr() - pptr()) {
    std::memcpy(pptr(), s, std::size_t(n));
    pbump(int(n));
    return n;
  }
  // The buffered bytes go out first so that they keep their place ahead of this block.
  if (!drain() || !write_all(s, std::size_t(n))) return 0;
  return n;
}

bool descriptor_buffer::write_all(const char* at, std::size_t size) {
  for (const char* end = at + size; at < end;) {
    const ssize_t n = ::write(fd_, at, std::size_t(end - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write(2) that returns 0 sets no errno, so EIO stands in for the reason.
      if (n == 0) errno = EIO;
      if (error_ == 0) error_ = errno;
      return false;
    }
    at += n;
    written_ += std::uint64_t(n);
  }
  // One step's pages on their way to the disk at a time: the step before
  // is waited for as the next one is sent.
  constexpr std::uint64_t writeback_step = std::uint64_t(16) << 20;
  // The offsets are the bytes counted here, so the descriptor must start at file offset 0. At 16
  // MiB written the first step is only started; at 32 MiB the first 16 MiB are waited for and the
  // next 16 started.
  if (early_writeback_ && written_ - sent_ >= writeback_step) {
    if (sent_ > 0)
      (void)::sync_file_range(fd_, off_t(settled_), off_t(sent_ - settled_),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    (void)::sync_file_range(fd_, off_t(sent_), off_t(written_ - sent_), SYNC_FILE_RANGE_WRITE);
    settled_ = sent_;
    sent_ = written_;
  }
  return true;
}

bool descriptor_buffer::drain() {
  if (!write_all(pbase(), std::size_t(pptr() - pbase()))) return false;
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return true;
}

}  // namespace capfront::output
