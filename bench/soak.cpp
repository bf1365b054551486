// Runs hook processes from C client threads at once for S seconds, each client a loop of mixed
// events, and counts what came back: planned calls that matched the seeded mistake must all be
// answered with its warning, and every prompt and successful tool result is one record that must
// reach the memory service. The environment (switches, state directory, service) is the caller's.
// Usage: bench_soak HOOK SECONDS CLIENTS
//   prints one line of counts, then "prompts N" and "tool_results N" for the caller's record check.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Counts {
  std::atomic<long> planned{0}, warned{0}, silent{0}, prompts{0}, tool_results{0}, failed_exits{0};
};

// The hook's standard output for one event, or nothing when it did not exit 0.
bool run_hook(const char* hook, const std::string& event, const std::string& scratch, std::string& out) {
  const std::string in_path = scratch + ".in", out_path = scratch + ".out";
  if (FILE* f = std::fopen(in_path.c_str(), "w")) {
    std::fwrite(event.data(), 1, event.size(), f);
    std::fclose(f);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char* args[] = {const_cast<char*>(hook), nullptr};
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, hook, &fa, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  out.clear();
  if (FILE* f = std::fopen(out_path.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    std::fclose(f);
  }
  return true;
}

void client(const char* hook, int id, std::chrono::steady_clock::time_point end, Counts& counts) {
  const std::string scratch = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/soak-" +
                              std::to_string(id);
  std::string out;
  for (long n = 0; std::chrono::steady_clock::now() < end; ++n) {
    // A session of its own for every round, so that once-per-session rules stay out of the counts.
    // Its id has the host's form, a UUID: the hook keys session state by the first 8 characters,
    // so ids that share them (soak-0-1, soak-0-10, ...) would share the mistakes already shown.
    char uuid[48];
    std::snprintf(uuid, sizeof uuid, "%02x%06lx-50a6-4c1e-9e2b-%012lx", id & 0xff, n & 0xffffffL,
                  static_cast<unsigned long>(n));
    const std::string session = std::string("\"session_id\":\"") + uuid + "\"";
    const std::string unique = std::to_string(id) + "-" + std::to_string(n);
    const std::string planned = "{\"hook_event_name\":\"PreToolUse\"," + session +
                                ",\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"git clean -fdx\","
                                "\"description\":\"Remove untracked files\"}}";
    const std::string result = "{\"hook_event_name\":\"PostToolUse\"," + session +
                               ",\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"ls build/out-" + unique +
                               "\",\"description\":\"List the build output\"},\"tool_response\":{\"stdout\":\"a.o b.o\","
                               "\"stderr\":\"\",\"interrupted\":false}}";
    const std::string prompt = "{\"hook_event_name\":\"UserPromptSubmit\"," + session +
                               ",\"prompt\":\"why does the build " + unique + " leave untracked files behind?\"}";
    if (!run_hook(hook, planned, scratch, out)) ++counts.failed_exits;
    ++counts.planned;
    if (out.find("git clean") != std::string::npos) ++counts.warned;
    else if (out.empty()) ++counts.silent;
    if (run_hook(hook, result, scratch, out)) ++counts.tool_results;
    else ++counts.failed_exits;
    if (run_hook(hook, prompt, scratch, out)) ++counts.prompts;
    else ++counts.failed_exits;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_soak HOOK SECONDS CLIENTS\n");
    return 2;
  }
  const char* hook = argv[1];
  const int seconds = std::atoi(argv[2]), clients = std::atoi(argv[3]);
  Counts counts;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) threads.emplace_back(client, hook, i, end, std::ref(counts));
  for (std::thread& t : threads) t.join();
  std::printf("%ld planned calls: %ld answered with the mistake's warning, %ld with nothing; %ld hook runs did not exit 0\n",
              counts.planned.load(), counts.warned.load(), counts.silent.load(), counts.failed_exits.load());
  std::printf("prompts %ld\ntool_results %ld\n", counts.prompts.load(), counts.tool_results.load());
  return 0;
}
