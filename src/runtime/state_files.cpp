#include "runtime/state_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "runtime/fd_io.h"
#include "runtime/text.h"

namespace tavrin {

namespace {

// A second hard link makes the file another path's content too: writing it would write there.
// No link at all is a file replaced after it was opened: its content is still a whole version.
bool own_single_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink <= 1;
}

// Opens without following a link; keeps the descriptor only for a regular file of our own user
// with no other hard link, so that a file planted in a shared directory is never read or written.
int open_own_file(const std::string& path, int flags) {
  if (path.empty()) return -1;
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !own_single_file(st)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Creates a new file of our own in the target's directory, named after the target, the process and
// a per-process counter; a name left over by a dead process with the same id is skipped.
int create_beside(const std::string& path, std::string& temp) {
  static std::atomic<std::uint32_t> counter{0};
  const std::string prefix = path + "." + std::to_string(::getpid()) + ".";
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = prefix + std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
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
  // A target that exists must be our own regular file: a link, a FIFO or a file that another user
  // planted stays as it is. Should one appear after this check, the exchange or the rename moves
  // the link itself, never its target, and a sticky temporary directory refuses to replace
  // another user's file.
  if (path.empty()) return;
  struct stat st;
  const bool replacing = ::lstat(path.c_str(), &st) == 0;
  if (replacing) {
    if (!own_single_file(st)) return;
  } else if (errno != ENOENT) {
    return;
  }
  // The content goes into a file of its own beside the target and takes the target's name, so
  // that a reader in another process sees the old content or the new one, never a part.
  std::string temp;
  int fd = create_beside(path, temp);
  if (fd < 0) return;
  bool written = write_all_fd(fd, text);
  if (::close(fd) != 0) written = false;
  if (!written) {
    ::unlink(temp.c_str());
    return;
  }
  // An existing target trades names with the new file, and the old content leaves under the
  // temporary name. A rename over the target would do the same, but ext4 then writes the new
  // file's data to disk at once (its guard for programs that skip fsync), which costs more than
  // all the rest of the write; these files need no such guard. Where the exchange is not
  // supported, or the target has gone meanwhile, the rename.
  if (replacing && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    ::unlink(temp.c_str());
    return;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

void append_state_text(const std::string& path, std::string_view text) {
  int fd = open_own_file(path, O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return;
  write_all_fd(fd, text);
  ::close(fd);
}

}  // namespace tavrin
