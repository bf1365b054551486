// Runs several commands in turn, each with the same file on standard input and its output thrown
// away, and reports the median and mean wall time of each and its ratio to the first. The runs
// are interleaved, so that a change in the machine's load touches every command alike; no shell
// stands between the timer and the program.
// Usage: bench_spawn_compare RUNS STDIN_FILE 'name|/path/to/program arg...|VAR=value ...' ...
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<double> ms;
};

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

double run_once(Command& c, const char* stdin_file) {
  std::vector<char*> argv, envp;
  for (auto& a : c.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The last of several values of one variable wins, as with env(1): a command's own variables
  // replace inherited ones, and a later one of its own an earlier one. getenv returns the first.
  std::vector<char*> all;
  for (char** e = environ; *e; ++e) all.push_back(*e);
  for (auto& e : c.env) all.push_back(e.data());
  auto name = [](const char* entry) {
    std::string_view text(entry);
    return text.substr(0, text.find('='));
  };
  for (std::size_t i = 0; i < all.size(); ++i) {
    bool replaced =
        std::any_of(all.begin() + i + 1, all.end(), [&](const char* later) { return name(later) == name(all[i]); });
    if (!replaced) envp.push_back(all[i]);
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_file, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) std::exit(1);
  int status;
  ::waitpid(pid, &status, 0);
  auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  int runs = std::atoi(argv[1]);
  const char* stdin_file = argv[2];
  std::vector<Command> commands;
  for (int i = 3; i < argc; ++i) {
    std::string entry = argv[i];
    size_t a = entry.find('|'), b = entry.find('|', a + 1);
    commands.push_back({entry.substr(0, a), words(entry.substr(a + 1, b == std::string::npos ? b : b - a - 1)),
                        b == std::string::npos ? std::vector<std::string>{} : words(entry.substr(b + 1)), {}});
  }
  for (int i = 0; i < runs / 10; ++i)
    for (auto& c : commands) run_once(c, stdin_file);  // warm-up
  for (int i = 0; i < runs; ++i)
    for (auto& c : commands) c.ms.push_back(run_once(c, stdin_file));
  double first_median = 0;
  for (auto& c : commands) {
    std::sort(c.ms.begin(), c.ms.end());
    double median = c.ms[c.ms.size() / 2], mean = 0;
    for (double v : c.ms) mean += v;
    mean /= c.ms.size();
    if (first_median == 0) first_median = median;
    std::printf("  %-46s median %6.3f ms  mean %6.3f ms  x%.2f\n", c.name.c_str(), median, mean, median / first_median);
  }
}
