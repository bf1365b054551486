#include "main/dynamic_twin.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "memory/client.h"
#include "memory/http.h"
#include "runtime/debug_log.h"
#include "runtime/fd_io.h"
#include "runtime/own_program.h"
#include "runtime/switches.h"

namespace tavrin {

namespace {

// The text becomes standard input again, from an anonymous file the twin reads like the host's
// pipe.
bool restore_standard_input(std::string_view text) {
  int fd = ::memfd_create("tavrin-event", MFD_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write_all_fd(fd, text) && ::lseek(fd, 0, SEEK_SET) == 0 && ::dup2(fd, STDIN_FILENO) == STDIN_FILENO;
  ::close(fd);
  return ok;
}

}  // namespace

bool service_needs_dynamic_twin() {
  if (!statically_linked()) return false;
  auto key = env_text("TAVRIN_API_KEY");
  return key && !key->empty() && needs_shared_libraries(memory_base_url());
}

void exec_dynamic_twin(char** argv, std::optional<std::string_view> standard_input) {
  std::optional<std::string> path = own_program_directory();
  if (path) *path += dynamic_twin_name;
  if (!path || ::access(path->c_str(), X_OK) != 0) {
    debug_log(std::string("the memory service needs TLS or a host name, and ") + dynamic_twin_name +
              " is not beside this program: its requests fail");
    return;
  }
  if (standard_input && !restore_standard_input(*standard_input)) return;
  std::vector<char*> args{path->data()};
  for (char** a = argv + 1; *a != nullptr; ++a) args.push_back(*a);
  args.push_back(nullptr);
  ::execv(path->c_str(), args.data());
  debug_log(std::string("could not start ") + dynamic_twin_name);
}

}  // namespace tavrin
