// A realistic Claude Code session as hook events, and its replay through several ways of
// answering them, interleaved event by event so that the machine's load touches every way alike.
//   bench_session_replay generate DIR       writes DIR/session.jsonl (one event a line)
//   bench_session_replay run SESSIONS FILE 'name|/path/to/program arg...|VAR=value ...' ...
//                                           'name|http://127.0.0.1:PORT/path|Header=value;...'
// A program gets each event on standard input, its output thrown away; a URL gets each event as
// the body of a POST over a new loopback connection, as the host's HTTP hooks send it. Reports
// the median and the 90th percentile per event of each way, its ratio to the first, and each way's
// median per event kind.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using json = nlohmann::ordered_json;

// --- the session ---

struct Session {
  std::string dir;
  std::string id = "5f3c2a90-7d1e-4c55-9b0a-2e8f6d41c7aa";
  std::vector<json> events;
  int tool_use = 0;

  json base(const std::string& name) const {
    return {{"session_id", id},
            {"transcript_path", dir + "/transcript.jsonl"},
            {"cwd", "/home/dev/src/shop"},
            {"permission_mode", "default"},
            {"hook_event_name", name}};
  }
  void add(json event) { events.push_back(std::move(event)); }

  // A planned call and its result (or failure); a sub-agent's call only as planned, since the host
  // sends no result event for it.
  void tool(const std::string& name, json input, json response, const std::string& agent = "",
            const std::string& error = "") {
    std::string use_id = "toolu_01" + std::to_string(100000 + tool_use++);
    json pre = base("PreToolUse");
    if (!agent.empty()) pre["agent_id"] = agent, pre["agent_type"] = "Explore";
    pre["tool_name"] = name;
    pre["tool_input"] = input;
    pre["tool_use_id"] = use_id;
    add(pre);
    if (!agent.empty()) return;
    json post = pre;
    if (error.empty()) {
      post["hook_event_name"] = "PostToolUse";
      post["tool_response"] = std::move(response);
    } else {
      post["hook_event_name"] = "PostToolUseFailure";
      post["error"] = error;
      post["is_interrupt"] = false;
    }
    add(post);
  }
  void bash(const std::string& command, const std::string& description, const std::string& stdout_text,
            const std::string& agent = "") {
    tool("Bash", {{"command", command}, {"description", description}},
         {{"stdout", stdout_text}, {"stderr", ""}, {"interrupted", false}, {"isImage", false}}, agent);
  }
  void read(const std::string& path, int lines, const std::string& agent = "") {
    std::string content;
    for (int i = 1; i <= lines; ++i) content += "  line " + std::to_string(i) + " of " + path + "\n";
    tool("Read", {{"file_path", path}},
         {{"type", "text"}, {"file", {{"filePath", path}, {"content", content}, {"numLines", lines}}}}, agent);
  }
  void edit(const std::string& path, const std::string& from, const std::string& to) {
    tool("Edit", {{"file_path", path}, {"old_string", from}, {"new_string", to}, {"replace_all", false}},
         {{"filePath", path}, {"oldString", from}, {"newString", to}, {"userModified", false}});
  }
  void write(const std::string& path, const std::string& content) {
    tool("Write", {{"file_path", path}, {"content", content}},
         {{"type", "create"}, {"filePath", path}, {"content", content}});
  }
  void grep(const std::string& pattern, const std::string& path, const std::string& agent = "") {
    tool("Grep", {{"pattern", pattern}, {"path", path}, {"output_mode", "files_with_matches"}},
         {{"mode", "files_with_matches"}, {"filenames", {path + "/orders.ts", path + "/cart.ts"}}, {"numFiles", 2}},
         agent);
  }
  void prompt(const std::string& text) {
    json e = base("UserPromptSubmit");
    e["prompt"] = text;
    add(e);
  }
  void stop() {
    json e = base("Stop");
    e["stop_hook_active"] = false;
    add(e);
  }
};

void generate(const std::string& dir) {
  Session s;
  s.dir = dir;
  json start = s.base("SessionStart");
  start["source"] = "startup";
  start["model"] = "claude-sonnet-4-5";
  s.add(start);

  const char* files[] = {"src/orders.ts", "src/cart.ts", "src/api/checkout.ts", "src/db/schema.ts", "test/orders.test.ts"};
  const char* prompts[] = {
      "The checkout total is wrong when a coupon and free shipping apply together; find out why and fix it",
      "Add a test for the coupon plus free shipping case",
      "Run the whole suite and fix whatever fails",
      "Rename the discount helper to applyDiscounts everywhere",
      "Write a short note in docs/checkout.md about how totals are computed",
  };
  for (int turn = 0; turn < 5; ++turn) {
    s.prompt(prompts[turn]);
    s.bash("git status --short", "Show working tree status", " M src/orders.ts\n?? docs/\n");
    s.grep(turn % 2 ? "applyDiscount" : "freeShipping", "src");
    for (int i = 0; i < 3; ++i) s.read(files[(turn + i) % 5], 40 + 20 * i);
    s.edit(files[turn % 5], "total - discount", "Math.max(0, total - discount)");
    s.bash("npx tsc --noEmit", "Type-check the project", "");
    s.edit(files[(turn + 1) % 5], "const shipping = 5", "const shipping = freeShipping ? 0 : 5");
    s.bash("npm test -- --silent", "Run the test suite", "Tests: 48 passed, 48 total\n");
    s.read("package.json", 30);
    s.read("test/orders.test.ts", 80);
    s.bash("git diff --stat", "Summarise the changes", " src/orders.ts | 4 ++--\n 1 file changed\n");
    if (turn == 2) {
      // The same command failing again and again, as an agent in a loop does.
      for (int i = 0; i < 4; ++i)
        s.tool("Bash", {{"command", "npm run e2e"}, {"description", "Run the end-to-end tests"}}, nullptr, "",
               "Exit code 1\nError: connect ECONNREFUSED 127.0.0.1:5432\n    at TCPConnectWrap.afterConnect");
      s.bash("docker compose up -d db", "Start the database", "Container shop-db-1  Started\n");
      s.bash("npm run e2e", "Run the end-to-end tests", "12 passing (4s)\n");
      // A sub-agent explores; the host sends only its planned calls' events and its end.
      json sub = s.base("SubagentStart");
      sub["agent_id"] = "agent-7c1f";
      sub["agent_type"] = "Explore";
      sub["prompt"] = "Find every place that computes a shipping cost";
      s.add(sub);
      s.grep("shipping", "src", "agent-7c1f");
      s.read("src/cart.ts", 60, "agent-7c1f");
      s.read("src/api/checkout.ts", 120, "agent-7c1f");
      s.bash("rg -n 'shipping' src | head -50", "Search for shipping code", "src/cart.ts:12:const shipping\n",
             "agent-7c1f");
      json end = s.base("SubagentStop");
      end["agent_id"] = "agent-7c1f";
      end["agent_type"] = "Explore";
      end["stop_hook_active"] = false;
      s.add(end);
      json compact = s.base("PreCompact");
      compact["trigger"] = "auto";
      compact["custom_instructions"] = "";
      s.add(compact);
    }
    if (turn == 1) {
      json task = s.base("TaskCreated");
      task["task_id"] = "task-3";
      task["task_title"] = "Cover coupon plus free shipping";
      task["task_description"] = "Add a unit test where both apply and the total stays non-negative";
      s.add(task);
      task["hook_event_name"] = "TaskCompleted";
      task.erase("task_description");
      s.add(task);
    }
    if (turn == 4) s.write("docs/checkout.md", "# Checkout totals\n\nCoupons apply before shipping; free shipping...\n");
    s.stop();
  }
  json end = s.base("SessionEnd");
  end["reason"] = "prompt_input_exit";
  s.add(end);

  std::ofstream out(dir + "/session.jsonl");
  for (const json& e : s.events) out << e.dump() << "\n";
  std::ofstream transcript(dir + "/transcript.jsonl");
  transcript << R"({"type":"user","message":{"role":"user","content":"fix the checkout total"}})" << "\n";
  std::map<std::string, int> kinds;
  for (const json& e : s.events) ++kinds[e["hook_event_name"].get<std::string>()];
  std::printf("%zu events:", s.events.size());
  for (auto& [name, count] : kinds) std::printf(" %s %d", name.c_str(), count);
  std::printf("\n");
}

// --- the replay ---

struct Way {
  std::string name;
  std::vector<std::string> args;  // a program and its arguments, or one URL
  std::vector<std::string> extra;  // VAR=value for a program, Header=value for a URL
  std::vector<double> ms;
  std::vector<char*> envp;
  std::vector<std::string> envp_storage;
};

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The environment with the way's own variables replacing inherited ones of the same name.
void build_env(Way& w) {
  auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = std::any_of(w.extra.begin(), w.extra.end(), [&](const std::string& x) { return name(x) == name(entry); });
    if (!replaced) w.envp_storage.push_back(entry);
  }
  for (const std::string& x : w.extra) w.envp_storage.push_back(x);
  for (std::string& s : w.envp_storage) w.envp.push_back(s.data());
  w.envp.push_back(nullptr);
}

double run_program(Way& w, const std::string& event_file) {
  std::vector<char*> argv;
  for (auto& a : w.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, event_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), w.envp.data()) != 0) std::exit(1);
  int status;
  ::waitpid(pid, &status, 0);
  auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// One POST over a new connection, read to the end of the answer; the time from connect to the
// last byte.
double post_event(const Way& w, const std::string& body) {
  const std::string& url = w.args[0];  // http://127.0.0.1:PORT/path
  std::size_t host_end = url.find(':', 7), path_start = url.find('/', 7);
  int port = std::atoi(url.substr(host_end + 1, path_start - host_end - 1).c_str());
  std::string request = "POST " + url.substr(path_start) + " HTTP/1.1\r\nHost: " + url.substr(7, path_start - 7) +
                        "\r\nContent-Type: application/json\r\nConnection: close\r\n";
  for (const std::string& h : w.extra) request += h.substr(0, h.find('=')) + ": " + h.substr(h.find('=') + 1) + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  auto start = std::chrono::steady_clock::now();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "cannot connect to %s\n", url.c_str());
    std::exit(1);
  }
  for (std::size_t sent = 0; sent < request.size();) {
    ssize_t n = ::write(fd, request.data() + sent, request.size() - sent);
    if (n <= 0) std::exit(1);
    sent += static_cast<std::size_t>(n);
  }
  char buffer[65536];
  std::string answer;
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  auto end = std::chrono::steady_clock::now();
  if (!answer.starts_with("HTTP/1.1 2")) {
    std::fprintf(stderr, "%s answered: %.80s\n", url.c_str(), answer.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

int run(int sessions, const std::string& file, std::vector<Way> ways) {
  std::vector<std::string> events;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) events.push_back(line);
  // Each event in a file of its own, for the programs' standard input.
  std::string dir = file.substr(0, file.find_last_of('/') + 1);
  std::vector<std::string> event_files;
  for (std::size_t i = 0; i < events.size(); ++i) {
    event_files.push_back(dir + "event-" + std::to_string(i) + ".json");
    std::ofstream(event_files.back()) << events[i];
  }
  for (Way& w : ways)
    if (!w.args[0].starts_with("http://")) build_env(w);
  auto once = [&](Way& w, std::size_t i) {
    return w.args[0].starts_with("http://") ? post_event(w, events[i]) : run_program(w, event_files[i]);
  };
  // One session unmeasured fills the caches of every way; then SESSIONS, event by event.
  for (std::size_t i = 0; i < events.size(); ++i)
    for (Way& w : ways) once(w, i);
  // A host never sends the next event the moment a hook exits: the agent's tool and model run in
  // between. GAP_MS (unmeasured) stands for that pause, in which a daemon finishes its recording.
  const char* gap_setting = std::getenv("GAP_MS");
  const auto gap = std::chrono::milliseconds(gap_setting ? std::atoi(gap_setting) : 0);
  for (int s = 0; s < sessions; ++s)
    for (std::size_t i = 0; i < events.size(); ++i)
      for (Way& w : ways) {
        if (gap.count() > 0) std::this_thread::sleep_for(gap);
        w.ms.push_back(once(w, i));
      }
  std::printf("%zu events a session, %d sessions, each way in turn on each event:\n", events.size(), sessions);
  double floor = 0;
  for (Way& w : ways) {
    std::vector<double> sorted = w.ms;
    std::sort(sorted.begin(), sorted.end());
    double median = sorted[sorted.size() / 2], p90 = sorted[sorted.size() * 9 / 10], total = 0;
    for (double v : w.ms) total += v;
    if (floor == 0) floor = median;
    std::printf("  %-44s median %7.3f ms  p90 %7.3f ms  session %8.1f ms  x%.2f\n", w.name.c_str(), median, p90,
                total / sessions, median / floor);
  }
  // Where the time goes: each way's median per event kind.
  std::map<std::string, std::vector<std::size_t>> by_kind;
  for (std::size_t i = 0; i < events.size(); ++i) {
    by_kind[nlohmann::json::parse(events[i]).value("hook_event_name", std::string("?"))].push_back(i);
  }
  std::printf("median per event kind (ms):\n  %-20s", "");
  for (const Way& w : ways) std::printf(" %12.12s", w.name.c_str());
  std::printf("\n");
  for (const auto& [kind, indexes] : by_kind) {
    std::printf("  %-20s", (kind + " x" + std::to_string(indexes.size())).c_str());
    for (const Way& w : ways) {
      std::vector<double> ms;
      for (int s = 0; s < sessions; ++s)
        for (std::size_t i : indexes) ms.push_back(w.ms[static_cast<std::size_t>(s) * events.size() + i]);
      std::sort(ms.begin(), ms.end());
      std::printf(" %12.3f", ms[ms.size() / 2]);
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "generate") {
    generate(argv[2]);
    return 0;
  }
  if (argc < 5 || std::string(argv[1]) != "run") {
    std::fprintf(stderr, "usage: bench_session_replay generate DIR | run SESSIONS FILE 'name|program or URL|extra' ...\n");
    return 2;
  }
  std::vector<Way> ways;
  for (int i = 4; i < argc; ++i) {
    std::string entry = argv[i];
    std::size_t a = entry.find('|'), b = entry.find('|', a + 1);
    Way w;
    w.name = entry.substr(0, a);
    w.args = words(entry.substr(a + 1, b == std::string::npos ? b : b - a - 1));
    if (b != std::string::npos && w.args[0].starts_with("http://")) {
      // Headers are separated by ';', since their values hold spaces.
      std::istringstream in(entry.substr(b + 1));
      for (std::string header; std::getline(in, header, ';');)
        if (!header.empty()) w.extra.push_back(header);
    } else if (b != std::string::npos) {
      w.extra = words(entry.substr(b + 1));
    }
    ways.push_back(std::move(w));
  }
  return run(std::atoi(argv[2]), argv[3], std::move(ways));
}
