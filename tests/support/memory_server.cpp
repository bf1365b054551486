#include "memory_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "test_env.h"

namespace tavrin::test {

void MemoryServerStop::operator()(MemoryServer* server) const {
  if (server->pid > 0) {
    ::kill(server->pid, SIGTERM);
    int status;
    ::waitpid(server->pid, &status, 0);
  }
  delete server;
}

MemoryServerPtr start_memory_server(const std::string& binary, const std::string& dir) {
  MemoryServerPtr server(new MemoryServer);
  server->dir = dir;
  server->key = "tv_e2eTestKey0123456789abcdefghijKLMN";
  std::string port_file = dir + "/server.port";
  std::vector<std::string> args = {binary, "--listen", "127.0.0.1:0", "--db", dir + "/memory.db",
                                   "--keys-file", dir + "/keys", "--port-file", port_file};
  // This list is the child's whole environment; nothing else is inherited.
  std::vector<std::string> env = {"TAVRIN_MEMORY_SERVER_KEYS=" + server->key, "HOME=" + dir};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Standard input and output go to /dev/null, standard error to server.log, which is truncated on
  // each start.
  posix_spawn_file_actions_addopen(&actions, 2, (dir + "/server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  int rc = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // pid is still -1 here, so the deleter frees the object without signalling anything.
  if (rc != 0) return nullptr;
  server->pid = pid;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // The trailing newline marks a fully written file, so a partly written port is not parsed;
    // "40123\n" gives 40123.
    if (auto text = read_file(port_file); text && !text->empty() && text->back() == '\n') {
      server->port = std::stoi(*text);
      return server;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Returning null destroys `server`, whose deleter terminates and reaps the spawned process.
  return nullptr;
}

}  // namespace tavrin::test
