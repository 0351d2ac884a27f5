// A stream buffer over a file descriptor that keeps the errno of a failed
// write(2), so that the message says why (a full disk, a closed pipe).
#pragma once

#include <cstdint>
#include <streambuf>
#include <vector>

namespace capfront::output {

class descriptor_buffer : public std::streambuf {
 public:
  // `early_writeback`: a file to be synced at the end has its pages sent to
  // the disk as it goes, so that the final fsync has little left to wait for.
  descriptor_buffer(int fd, bool early_writeback);
  // The errno of the first write(2) that failed (0: none has): a stream
  // already bad makes no further call that could say why.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;
  // A block larger than the buffer goes out as it is, not copied first.
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  bool write_all(const char* at, std::size_t size);
  bool drain();

  int fd_;
  int error_ = 0;
  bool early_writeback_;
  std::uint64_t written_ = 0, sent_ = 0, settled_ = 0;
  std::vector<char> buffer_;
};

}  // namespace capfront::output
