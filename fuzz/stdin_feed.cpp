#include "stdin_feed.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace tavrin::fuzz {

void feed_stdin(const std::uint8_t* data, std::size_t size) {
  // One memory file for the whole run, rewritten for every input.
  static int file = [] {
    int fd = ::memfd_create("fuzz-stdin", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    return fd;
  }();
  if (::ftruncate(file, 0) != 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(file, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(file, 0, SEEK_SET) != 0 || ::dup2(file, STDIN_FILENO) != STDIN_FILENO) std::abort();
}

}  // namespace tavrin::fuzz
