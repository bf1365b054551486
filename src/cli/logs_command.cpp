#include "cli/logs_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "runtime/fd_io.h"
#include "runtime/state_dir.h"
#include "runtime/state_files.h"
#include "runtime/switches.h"
#include "runtime/text.h"

namespace tavrin {

namespace {

constexpr const char* log_name = "daemon.log";

// Follows the log as it grows, and into the new file once the daemon has moved a full one aside.
[[noreturn]] void follow(const std::string& path, off_t offset, ino_t inode) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (st.st_ino != inode || st.st_size < offset) {
      inode = st.st_ino;
      offset = 0;
    }
    if (st.st_size == offset) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string chunk(static_cast<std::size_t>(st.st_size - offset), '\0');
    if (read_exactly_at(fd, chunk.data(), chunk.size(), offset)) {
      write_all_fd(STDOUT_FILENO, chunk);
      offset = st.st_size;
    }
    ::close(fd);
  }
}

}  // namespace

std::string logs_usage() {
  return "usage: tavrin logs [-f] [-n N]\n"
         "  the daemon's log: one line per event (its kind, session, namespace, what was answered, how\n"
         "  long it took, whether it was recorded), and debug lines with TAVRIN_NATIVE_DEBUG=1; the last\n"
         "  N lines (50), then, with -f, what is added until interrupted\n";
}

int run_logs_command(std::span<const std::string_view> args) {
  bool follow_on = false;
  std::int64_t count = 50;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-f" || args[i] == "--follow") {
      follow_on = true;
    } else if ((args[i] == "-n" || args[i] == "--lines") && i + 1 < args.size() && parse_int(args[i + 1]) &&
               *parse_int(args[i + 1]) >= 0) {
      count = *parse_int(args[++i]);
    } else if (args[i] == "-h" || args[i] == "--help") {
      write_all_fd(STDOUT_FILENO, logs_usage());
      return 0;
    } else {
      write_all_fd(STDERR_FILENO, "tavrin logs: unknown argument " + std::string(args[i]) + "\n" + logs_usage());
      return 2;
    }
  }
  const std::string path = state_file(log_name);
  std::string text = read_state_text(path + ".1").value_or("");
  struct stat st {};
  std::optional<std::string> current;
  if (::stat(path.c_str(), &st) == 0) current = read_state_text(path);
  if (!current && text.empty() && !follow_on) {
    write_all_fd(STDERR_FILENO, "tavrin logs: no daemon log at " + path + " (start the daemon: tavrin daemon start)\n");
    return 1;
  }
  text += current.value_or("");
  write_all_fd(STDOUT_FILENO, last_lines(text, count));
  if (follow_on) follow(path, current ? static_cast<off_t>(current->size()) : 0, current ? st.st_ino : 0);
  return 0;
}

}  // namespace tavrin
