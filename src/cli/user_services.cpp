#include "cli/user_services.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "cli/daemon_control.h"
#include "cli/processes.h"
#include "cli/user_files.h"
#include "memory/default_endpoint.h"
#include "memory/http.h"
#include "runtime/fd_io.h"
#include "runtime/settings_file.h"
#include "runtime/state_dir.h"
#include "runtime/state_files.h"
#include "runtime/switches.h"
#include "runtime/text.h"

namespace tavrin {

namespace {

struct ServiceProgram {
  std::string_view program;
  std::string_view description;
};

constexpr ServiceProgram service_programs[] = {
    {"tavrin-memory-server", "tavrin local memory service"},
    {"tavrin-daemon", "tavrin daemon: answers Claude Code hook events from a warm process"},
};

std::string unit_name(std::string_view program) { return std::string(program) + ".service"; }

constexpr const char* daemon_log_file = "daemon.log";
constexpr const char* server_log_file = "memory-server.log";
constexpr const char* server_pid_file = "memory-server.pid";

// The daemon keeps its own log, bounded, in the state directory.
std::string arguments_of(std::string_view program) {
  if (program != "tavrin-daemon") return {};
  create_state_dir();
  return "--log " + state_file(daemon_log_file);
}

bool answers_health(const std::string& base) {
  HttpResponse health = http_request(HttpClientKind::Fresh, base + "/health", "", std::nullopt);
  return !health.network_failure && health.status >= 200 && health.status < 300;
}

// The memory service started by install, without a service manager: its pid file names it while
// it still runs that program.
std::optional<pid_t> started_server_pid() {
  auto text = read_state_text(state_file(server_pid_file));
  if (!text) return std::nullopt;
  auto pid = parse_int(trim(*text));
  if (!pid || *pid <= 0) return std::nullopt;
  auto name = process_program_name(static_cast<pid_t>(*pid));
  if (!name || *name != "tavrin-memory-server") return std::nullopt;
  return static_cast<pid_t>(*pid);
}

bool systemctl(const std::vector<std::string>& args, std::string* report) {
  std::vector<std::string> argv{"systemctl", "--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output;
  std::optional<int> status = run_and_wait(argv, &output);
  if (status == 0) return true;
  if (report) {
    std::string command;
    for (const std::string& a : argv) command += (command.empty() ? "" : " ") + a;
    *report += "  " + command + " failed" + (output.empty() ? "" : ": " + output);
    if (report->back() != '\n') *report += '\n';
  }
  return false;
}

}  // namespace

constexpr std::string_view unit_marker = "# Written by `tavrin install`; `tavrin uninstall` removes it.\n";

std::string unit_text(const UserService& service) {
  return std::string(unit_marker) +
         "[Unit]\n"
         "Description=" + service.description + "\n"
         "\n"
         "[Service]\n"
         "ExecStart=" + service.program + (service.arguments.empty() ? "" : " " + service.arguments) + "\n"
         "Restart=on-failure\n"
         "RestartSec=2\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

std::optional<std::string> user_unit_dir() { return user_base_path("XDG_CONFIG_HOME", ".config", "systemd/user"); }

bool user_manager_available() {
  std::string output;
  return run_and_wait({"systemctl", "--user", "show-environment"}, &output) == 0;
}

void start_services_by_hand(std::string* report) {
  create_state_dir();
  if (std::optional<std::string> server = find_program("tavrin-memory-server")) {
    const std::string base = default_base_url;
    const std::string log = state_file(server_log_file);
    if (answers_health(base)) {
      *report += "  tavrin-memory-server already answers at " + base + "\n";
    } else if (std::optional<pid_t> pid = spawn_detached({*server}, log)) {
      write_state_text(state_file(server_pid_file), std::to_string(*pid) + "\n");
      // It answers once its database is open; the key check below needs it. A service that cannot
      // start (its port taken, its database unusable) ends at once, and says why in its log.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      bool answers = false, ended = false;
      while (!(answers = answers_health(base)) && !ended && std::chrono::steady_clock::now() < deadline) {
        ended = ::waitpid(*pid, nullptr, WNOHANG) == *pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (ended) {
        ::unlink(state_file(server_pid_file).c_str());
        std::string said(trim(last_lines(read_state_text(log).value_or(""), 1)));
        *report += "  tavrin-memory-server could not start" + (said.empty() ? std::string() : ": " + said) +
                   "\n  its log: " + log + "\n";
      } else {
        *report += "  started tavrin-memory-server (pid " + std::to_string(*pid) + ") at " + base +
                   (answers ? "" : ", but it does not answer yet") + "; its log: " + log + "\n";
      }
    } else {
      *report += "  cannot start " + *server + "\n";
    }
  }
  if (find_program("tavrin-daemon")) {
    // start_daemon says what it did on standard output: the report so far goes first.
    write_all_fd(STDOUT_FILENO, *report);
    report->clear();
    start_daemon();
  }
}

void stop_services_by_hand(std::string* report) {
  if (std::optional<pid_t> pid = started_server_pid()) {
    ::kill(*pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (started_server_pid() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    *report += started_server_pid() ? "  tavrin-memory-server (pid " + std::to_string(*pid) + ") did not stop within 5 s\n"
                                    : "  stopped tavrin-memory-server (pid " + std::to_string(*pid) + ")\n";
    ::unlink(state_file(server_pid_file).c_str());
  }
  if (probe_daemon().pid) {
    write_all_fd(STDOUT_FILENO, *report);
    report->clear();
    stop_daemon();
  }
}

bool install_user_services(std::string* report) {
  std::optional<std::string> dir = user_unit_dir();
  if (!dir) {
    *report += "  user services: neither XDG_CONFIG_HOME nor HOME is set; no units written\n";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  std::vector<std::string> written;
  for (const ServiceProgram& p : service_programs) {
    std::optional<std::string> program = find_program(p.program);
    if (!program) {
      *report += "  " + std::string(p.program) + " not found beside tavrin or on PATH: no unit for it\n";
      continue;
    }
    std::string path = *dir + "/" + unit_name(p.program);
    if (!replace_user_file(path, unit_text({unit_name(p.program), *program, std::string(p.description), arguments_of(p.program)}), 0644)) {
      *report += "  cannot write " + path + "\n";
      return false;
    }
    *report += "  wrote " + path + "\n";
    written.push_back(unit_name(p.program));
  }
  if (written.empty()) return true;
  if (!user_manager_available()) {
    *report += "  no user service manager (systemctl --user) here, so install starts them itself; they run\n"
               "  until stopped or the machine restarts (then run `tavrin install` again, or start them by hand)\n";
    start_services_by_hand(report);
    return true;
  }
  systemctl({"daemon-reload"}, report);
  for (const std::string& unit : written) {
    if (!systemctl({"enable", "--now", unit}, report)) continue;
    *report += "  enabled and started " + unit + "; its log: " +
               (unit == unit_name("tavrin-daemon") ? state_file(daemon_log_file) : "journalctl --user -u " + unit) + "\n";
  }
  return true;
}

bool remove_user_services(std::string* report) {
  bool manager = user_manager_available();
  if (!manager) stop_services_by_hand(report);
  std::optional<std::string> dir = user_unit_dir();
  if (!dir) return true;
  bool removed_any = false;
  bool ok = true;
  for (const ServiceProgram& p : service_programs) {
    std::string unit = unit_name(p.program);
    std::string path = *dir + "/" + unit;
    std::optional<FileBytes> unit_file = read_user_file(path, nullptr);
    if (!unit_file) continue;
    if (!unit_file->bytes.starts_with(unit_marker)) {
      *report += "  kept " + path + ": tavrin install did not write it\n";
      continue;
    }
    if (manager) systemctl({"disable", "--now", unit}, report);
    if (::unlink(path.c_str()) != 0) {
      *report += "  cannot remove " + path + "\n";
      ok = false;
      continue;
    }
    removed_any = true;
    *report += "  removed " + path + "\n";
  }
  if (manager && removed_any) systemctl({"daemon-reload"}, report);
  return ok;
}

}  // namespace tavrin
