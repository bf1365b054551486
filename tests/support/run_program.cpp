/*
 * Runs a program with the given arguments, only the given environment, and standard input from a
 * file or from bytes written through a pipe. Output and error are collected until both pipes close
 * or the timeout passes, when the child is killed. The child is then reaped and its exit status or
 * signal and elapsed seconds are reported. override_env edits an environment list before such a
 * run.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tavrin::test {

ProgramRun run_program(const std::string& path, const ProgramInput& input) {
  ProgramRun run;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // On pipe failure the default ProgramRun is returned. O_CLOEXEC stops the child from keeping
  // extra pipe ends; dup2 onto 0, 1 and 2 clears the flag for those.
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC)) return run;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input.stdin_path) {
    // The pipe's read end is then closed in the parent without a reader, so the writer thread's
    // first write fails and it stops.
    posix_spawn_file_actions_addopen(&actions, 0, input.stdin_path->c_str(), O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<std::string> arg_strings{path};
  arg_strings.insert(arg_strings.end(), input.args.begin(), input.args.end());
  std::vector<char*> argv;
  for (auto& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : input.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent's write ends were closed above, so only the child holds them and end of file shows
  // when it exits.
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return run;
  }

  // Standard input is written from its own thread, so that a large input cannot deadlock
  // against a full output pipe; a program that stops reading early just ends the write.
  std::thread writer([fd = in_pipe[1], &input] {
    ::signal(SIGPIPE, SIG_IGN);
    const char* data = input.stdin_bytes.data();
    std::size_t left = input.stdin_bytes.size();
    while (left > 0) {
      // SIGPIPE is ignored process-wide, so a write to a reader that is gone returns an error
      // instead of killing the test.
      ssize_t n = ::write(fd, data, left);
      if (n <= 0) break;
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
  });

  // Measured from before the spawn, so start-up time counts against the timeout.
  auto deadline = start + std::chrono::duration<double>(input.timeout_s);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  while (open_count > 0) {
    auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Output not yet read is dropped; waitpid below reaps the killed child.
    if (left_ms <= 0) {
      run.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // Waits at most one second and never past the deadline; a failed poll, e.g. on EINTR, just
    // retries.
    if (::poll(fds, 2, static_cast<int>(std::min<long long>(left_ms, 1000))) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      // End of file and read errors both close that pipe and stop watching it.
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (auto& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  // Joined last; a write blocked on a full pipe ends with an error once the child's end of the
  // pipe is closed.
  writer.join();
  // Each field keeps its default when the child neither exited nor was killed by a signal.
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

void override_env(std::vector<std::pair<std::string, std::string>>& env,
                  const std::vector<std::pair<std::string, std::string>>& settings) {
  // Each setting removes every entry of its name, then appends it unless the value is "<unset>";
  // env {A=1, A=2} with {A, 3} gives {A=3}, with {A, "<unset>"} gives {}.
  for (const auto& setting : settings) {
    std::erase_if(env, [&](const auto& kv) { return kv.first == setting.first; });
    if (setting.second != "<unset>") env.push_back(setting);
  }
}

}  // namespace tavrin::test
