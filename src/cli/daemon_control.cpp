#include "cli/daemon_control.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <chrono>
#include <thread>

#include "cli/command_output.h"
#include "cli/processes.h"
#include "runtime/fd_io.h"
#include "runtime/state_dir.h"
#include "runtime/state_files.h"
#include "runtime/switches.h"
#include "runtime/text.h"
#include "runtime/loopback.h"
#include "runtime/request_token.h"

namespace tavrin {

namespace {

constexpr std::string_view daemon_program = "tavrin-daemon";
constexpr const char* pid_file = "daemon.pid";
constexpr const char* log_file = "daemon.log";
constexpr auto start_limit = std::chrono::seconds(5);
constexpr auto stop_limit = std::chrono::seconds(5);
constexpr auto poll_interval = std::chrono::milliseconds(20);

bool answers_ping(std::uint16_t port) { return loopback_request(port, R"({"ping":1})").has_value(); }

bool is_daemon_process(pid_t pid) {
  auto name = process_program_name(pid);
  return name && *name == daemon_program;
}

// The pid file's process when it still runs the daemon (a pid can be reused), else the
// tavrin-daemon process of this user that listens on the port of daemon.port: another state
// directory's daemon is never the one meant.
std::optional<pid_t> daemon_pid() {
  if (auto text = read_state_text(state_file(pid_file))) {
    if (auto pid = parse_int(trim(*text)); pid && *pid > 0 && is_daemon_process(static_cast<pid_t>(*pid)))
      return static_cast<pid_t>(*pid);
  }
  std::optional<std::uint16_t> port = read_port_file("daemon.port");
  if (!port) return std::nullopt;
  for (pid_t pid : processes_running(daemon_program))
    if (process_listens_on(pid, *port)) return pid;
  return std::nullopt;
}

std::string listening_text(const DaemonState& state) {
  std::string text = "127.0.0.1:" + std::to_string(*state.port);
  if (state.http_port) text += ", HTTP hooks at " + daemon_hook_url(*state.http_port);
  return text;
}

}  // namespace

int stop_daemon() {
  std::optional<pid_t> pid = daemon_pid();
  if (!pid) {
    say("tavrin-daemon is not running\n");
    return 0;
  }
  if (::kill(*pid, SIGTERM) != 0 && errno != ESRCH) {
    complain("cannot signal tavrin-daemon (pid " + std::to_string(*pid) + "): " + std::string(std::strerror(errno)));
    return 1;
  }
  auto deadline = std::chrono::steady_clock::now() + stop_limit;
  // A process that is gone, or a zombie its parent has not reaped, no longer runs the daemon.
  while (is_daemon_process(*pid)) {
    if (std::chrono::steady_clock::now() > deadline) {
      complain("tavrin-daemon (pid " + std::to_string(*pid) + ") did not stop within 5 s of SIGTERM");
      return 1;
    }
    std::this_thread::sleep_for(poll_interval);
  }
  ::unlink(state_file(pid_file).c_str());
  say("tavrin-daemon stopped (pid " + std::to_string(*pid) + ")\n");
  return 0;
}


DaemonState probe_daemon() {
  DaemonState state;
  state.port = read_port_file("daemon.port");
  state.answers = state.port && answers_ping(*state.port);
  state.http_port = read_port_file("daemon.http.port");
  state.token = read_request_token("daemon.token");
  state.pid = daemon_pid();
  return state;
}

std::string daemon_hook_url(std::uint16_t http_port) {
  return "http://127.0.0.1:" + std::to_string(http_port) + "/hook";
}

int start_daemon() {
  DaemonState state = probe_daemon();
  if (state.answers) {
    say("tavrin-daemon is already running: " + listening_text(state) + "\n");
    return 0;
  }
  std::optional<std::string> program = find_program(daemon_program);
  if (!program) {
    complain("tavrin-daemon was not found beside this tavrin or on PATH; build it or install it with the others");
    return 1;
  }
  create_state_dir();
  const std::string log = state_file(log_file);
  std::optional<pid_t> pid = spawn_detached({*program, "--log", log}, log);
  if (!pid) {
    complain("cannot start " + *program);
    return 1;
  }
  write_state_text(state_file(pid_file), std::to_string(*pid) + "\n");
  auto deadline = std::chrono::steady_clock::now() + start_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(*pid, &status, WNOHANG) == *pid) {
      ::unlink(state_file(pid_file).c_str());
      std::string how = WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                          : "was killed by signal " + std::to_string(WTERMSIG(status));
      complain("tavrin-daemon " + how + " before it listened; its log: " + log);
      return 1;
    }
    // The port file may be a stale one from an earlier daemon: only an answer counts.
    state.port = read_port_file("daemon.port");
    if (state.port && answers_ping(*state.port)) {
      state.http_port = read_port_file("daemon.http.port");
      say("tavrin-daemon started (pid " + std::to_string(*pid) + "): " + listening_text(state) + "\nlog: " + log +
          "\n");
      return 0;
    }
    std::this_thread::sleep_for(poll_interval);
  }
  complain("tavrin-daemon (pid " + std::to_string(*pid) + ") did not answer within 5 s; its log: " + log);
  return 1;
}

std::string daemon_usage() {
  return "usage: tavrin daemon start   start tavrin-daemon in the background unless it runs; say where it listens\n"
         "       tavrin daemon stop    stop it (SIGTERM, waits up to 5 s)\n";
}

int run_daemon_command(std::span<const std::string_view> args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    say(daemon_usage());
    return 0;
  }
  if (args.size() == 1 && args[0] == "start") return start_daemon();
  if (args.size() == 1 && args[0] == "stop") return stop_daemon();
  write_all_fd(STDERR_FILENO, daemon_usage());
  return 2;
}

}  // namespace tavrin
