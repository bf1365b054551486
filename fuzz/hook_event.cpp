// One hook run in the takeover mode, from standard input on: the event's intake, the subagent
// capture and every stage of the takeover. The memory service's address is a loopback port that
// nothing listens on, so every request fails at once, as when the service is down.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "context/subagent_capture.h"
#include "context/takeover.h"
#include "runtime/answer.h"
#include "runtime/event.h"
#include "stdin_feed.h"

namespace {

int closed_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    std::abort();
  ::close(fd);  // bound but never listening: the port refuses connections
  return ntohs(addr.sin_port);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char dir_template[] = "/tmp/tavrin-fuzz-hook-XXXXXX";
  const char* dir = ::mkdtemp(dir_template);
  if (!dir) std::abort();
  for (const char* name : {"TAVRIN_SIDECAR", "TAVRIN_NATIVE_DEBUG", "TAVRIN_REDACT", "TAVRIN_MEMORY_SERVER_KEYS"})
    ::unsetenv(name);
  ::setenv("TAVRIN_URL", ("http://127.0.0.1:" + std::to_string(closed_loopback_port())).c_str(), 1);
  ::setenv("TAVRIN_API_KEY", "tv_FuzzKey0123456789abcdefghijklmnopqrstuv", 1);
  ::setenv("TAVRIN_AUTO_RECORD", "fuzz", 1);
  ::setenv("TAVRIN_NATIVE_FULL_TAKEOVER", "1", 1);
  ::setenv("HOME", dir, 1);
  ::setenv("LOCALAPPDATA", dir, 1);
  ::setenv("TMPDIR", dir, 1);
  ::setenv("XDG_STATE_HOME", dir, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavrin::fuzz::feed_stdin(data, size);
  std::optional<std::string> text = tavrin::read_event_text();
  if (!text) return 0;
  tavrin::subagent_capture(*text);
  tavrin::Sink sink;
  tavrin::run_takeover(*text, tavrin::TakeoverStages{true, true}, sink);
  return 0;
}
