// Times hook runs against an HTTP listener in this process, which notes when each request's
// first bytes arrive, by kind of request:
//   post-tool-use   a PostToolUse through the full takeover: wall time, and the time until its
//                   record write arrives (process start, record build, HTTP library, connect)
//   pre-tool-use    a PreToolUse through the full takeover with cold caches (the cache files are
//                   removed before each run): wall time and, per layer, the time until its first
//                   request arrives
//   slow            the same PreToolUse against a listener that answers after 5 s, with
//                   TAVRIN_PRE_ACTION_DEADLINE_MS=200: the wall time stays near the deadline
// Usage: bench_takeover_timing HOOK_BINARY MODE [RUNS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::mutex arrivals_mutex;
std::map<std::string, Clock::time_point> arrivals;  // first arrival per kind of request, this run
int answer_delay_ms = 0;

std::string request_kind(const std::string& request) {
  std::string line = request.substr(0, request.find("\r\n"));
  if (line.find("/timeline") != std::string::npos) return "failure summary (timeline)";
  if (line.find("/kg/") != std::string::npos) return "mistake recall (graph context)";
  if (line.find("/query") != std::string::npos) return "mistake recall (records query)";
  return "record write";
}

void serve_connection(int fd) {
  char buffer[65536];
  std::string request;
  bool noted = false;
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
    if (!noted && request.find("\r\n") != std::string::npos) {
      auto now = Clock::now();
      std::lock_guard lock(arrivals_mutex);
      arrivals.emplace(request_kind(request), now);
      noted = true;
    }
    size_t header_end = request.find("\r\n\r\n");
    if (header_end == std::string::npos) continue;
    size_t length_at = request.find("Content-Length: ");
    size_t length = length_at == std::string::npos ? 0 : std::strtoul(request.c_str() + length_at + 16, nullptr, 10);
    if (request.size() >= header_end + 4 + length) break;
  }
  if (answer_delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(answer_delay_ms));
  const char answer[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  ::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
  ::close(fd);
}

void serve(int listener) {
  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd >= 0) std::thread(serve_connection, fd).detach();
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[2];
  int runs = argc > 3 ? std::atoi(argv[3]) : 200;
  if (mode == "slow") answer_delay_ms = 5000;

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 256);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::thread(serve, listener).detach();

  std::string state = std::filesystem::temp_directory_path() / ("tavrin-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(state + "/tavrin-record");
  std::vector<std::string> env_strings = {
      "TAVRIN_URL=http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "TAVRIN_API_KEY=tv_bench",
      "TAVRIN_NATIVE_FULL_TAKEOVER=1", "TAVRIN_AUTO_RECORD=bench", "TAVRIN_PRE_ACTION_RECALL=1",
      "LOCALAPPDATA=" + state, "TMPDIR=" + state, "PATH=/usr/bin:/bin"};
  if (mode == "slow") env_strings.push_back("TAVRIN_PRE_ACTION_DEADLINE_MS=200");
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string event =
      mode == "post-tool-use"
          ? R"({"hook_event_name":"PostToolUse","session_id":"bench-session-1","cwd":"/work/proj","tool_name":"Bash",)"
            R"("tool_input":{"command":"grep -rn TODO src | head -20"},"tool_response":{"stdout":"src/a.cpp:12: // TODO tidy\n","stderr":"","exit_code":0}})"
          : R"({"hook_event_name":"PreToolUse","session_id":"bench-session-1","cwd":"/work/proj","tool_name":"Bash",)"
            R"("tool_input":{"command":"git push origin main","description":"Publish the fix"}})";

  std::vector<double> total_ms;
  std::map<std::string, std::vector<double>> until_ms;
  for (int i = 0; i < runs; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(state + "/tavrin-record")) std::filesystem::remove(entry);
    {
      std::lock_guard lock(arrivals_mutex);
      arrivals.clear();
    }
    int in[2];
    if (::pipe(in) != 0) return 1;
    if (::write(in[1], event.data(), event.size()) < 0) return 1;
    ::close(in[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1 /*O_WRONLY*/, 0);
    char* args[] = {argv[1], nullptr};
    auto start = Clock::now();
    pid_t pid;
    if (::posix_spawn(&pid, argv[1], &actions, nullptr, args, envp.data()) != 0) return 1;
    int status;
    ::waitpid(pid, &status, 0);
    auto end = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    total_ms.push_back(ms_between(start, end));
    std::lock_guard lock(arrivals_mutex);
    for (const auto& [kind, at] : arrivals) until_ms[kind].push_back(ms_between(start, at));
  }
  std::filesystem::remove_all(state);

  std::printf("mode %s, %d runs: median wall %.2f ms\n", mode.c_str(), runs, median(total_ms));
  for (const auto& [kind, values] : until_ms) {
    std::printf("  %-34s first request arrives after %.2f ms (median of %zu)\n", kind.c_str(), median(values), values.size());
  }
}
