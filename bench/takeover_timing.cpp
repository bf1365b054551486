// Times a PostToolUse through the full takeover against an HTTP listener in this process:
// the hook's whole wall time, and how much of it passes before its request reaches the listener
// (process start, event parse, record build, redaction, loading the HTTP library, connect).
// Usage: bench_takeover_timing HOOK_BINARY [RUNS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<Clock::time_point::rep> first_byte{0};

// Answers every request with 200 and an empty JSON object; notes when each request's first bytes
// arrive.
void serve(int listener) {
  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    char buffer[65536];
    std::string request;
    bool noted = false;
    for (;;) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      if (!noted) {
        first_byte = Clock::now().time_since_epoch().count();
        noted = true;
      }
      request.append(buffer, static_cast<size_t>(n));
      size_t header_end = request.find("\r\n\r\n");
      if (header_end == std::string::npos) continue;
      size_t length_at = request.find("Content-Length: ");
      size_t length = length_at == std::string::npos ? 0 : std::strtoul(request.c_str() + length_at + 16, nullptr, 10);
      if (request.size() >= header_end + 4 + length) break;
    }
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    ::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
    ::close(fd);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int runs = argc > 2 ? std::atoi(argv[2]) : 200;
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 64);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::thread(serve, listener).detach();

  std::string url = "TAVRIN_URL=http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  std::vector<std::string> env_strings = {url, "TAVRIN_API_KEY=tv_bench", "TAVRIN_NATIVE_FULL_TAKEOVER=1",
                                          "TAVRIN_AUTO_RECORD=bench", "HOME=/nonexistent", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string event =
      R"({"hook_event_name":"PostToolUse","session_id":"bench-session-1","cwd":"/work/proj","tool_name":"Bash",)"
      R"("tool_input":{"command":"grep -rn TODO src | head -20"},"tool_response":{"stdout":"src/a.cpp:12: // TODO tidy\nsrc/b.cpp:40: // TODO speed\n","stderr":"","exit_code":0}})";

  std::vector<double> total_ms, before_request_ms;
  for (int i = 0; i < runs; ++i) {
    int in[2];
    if (::pipe(in) != 0) return 1;
    ::write(in[1], event.data(), event.size());
    ::close(in[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0x1 /*O_WRONLY*/, 0);
    char* args[] = {argv[1], nullptr};
    first_byte = 0;
    auto start = Clock::now();
    pid_t pid;
    if (::posix_spawn(&pid, argv[1], &actions, nullptr, args, envp.data()) != 0) return 1;
    int status;
    ::waitpid(pid, &status, 0);
    auto end = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    auto arrived = first_byte.load();
    if (arrived == 0) continue;
    total_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    before_request_ms.push_back(
        std::chrono::duration<double, std::milli>(Clock::duration(arrived) - start.time_since_epoch()).count());
  }
  if (total_ms.empty()) {
    std::puts("no request arrived");
    return 1;
  }
  double total = median(total_ms), before = median(before_request_ms);
  std::printf("runs %zu  median wall %.2f ms  median until the request arrives %.2f ms (%.0f%% of the run)\n",
              total_ms.size(), total, before, 100.0 * before / total);
}
