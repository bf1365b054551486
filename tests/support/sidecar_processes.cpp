#include "sidecar_processes.h"

#include "test_env.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace tavrin::test {

std::vector<int> sidecar_pids(const std::string& local_app_data) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_file(entry.path() / "cmdline").value_or("");
    if (cmdline.find(std::string("\0--sidecar", 10)) == std::string::npos) continue;
    std::string environ = read_file(entry.path() / "environ").value_or("");
    if (environ.find(std::string("\0LOCALAPPDATA=", 14) + local_app_data + '\0') == std::string::npos &&
        environ.rfind("LOCALAPPDATA=" + local_app_data + '\0', 0) != 0)
      continue;
    out.push_back(std::stoi(name));
  }
  return out;
}

void stop_sidecars(const std::string& local_app_data) {
  for (int pid : sidecar_pids(local_app_data)) ::kill(pid, SIGKILL);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!sidecar_pids(local_app_data).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace tavrin::test
