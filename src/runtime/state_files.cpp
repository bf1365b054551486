// The only functions that touch state files on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include "runtime/fd_io.h"
#include "runtime/state_dir.h"
#include "runtime/text.h"

namespace tavrin {

namespace {

// Opens without following a link; keeps the descriptor only for a regular file of our own user,
// so that a file planted in a shared directory is never read or written.
int open_own_file(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<std::string> read_state_text(const std::string& path) {
  int fd = open_own_file(path, O_RDONLY);
  if (fd < 0) return std::nullopt;
  auto text = read_all_fd(fd);
  ::close(fd);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

void write_state_text(const std::string& path, std::string_view text) {
  // Truncate only after the ownership check: O_TRUNC at open would empty a foreign file.
  int fd = open_own_file(path, O_WRONLY | O_CREAT);
  if (fd < 0) return;
  if (::ftruncate(fd, 0) == 0) write_all_fd(fd, text);
  ::close(fd);
}

void append_state_text(const std::string& path, std::string_view text) {
  int fd = open_own_file(path, O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return;
  write_all_fd(fd, text);
  ::close(fd);
}

}  // namespace tavrin
