// Load benchmark of tavrin-memory-server: starts the built server on a free loopback port with a
// fresh database, writes realistic tool-call records into one namespace (one record per request,
// keep-alive), and at each checkpoint measures query and agent-recall latency at topK 10.
//
//   tavrin_memory_server_bench SERVER_BIN [--records N] [--checkpoint N] [--queries N] [--clients N]
//                              [--db postgresql://...] [--servers N] [--fill-batch N --measured N] [--settle]
//
// --clients: concurrent keep-alive connections that share the writes (the hook writes from many
// processes at once). --db: a PostgreSQL database (empty; a key is made in it with `keys add`)
// instead of a new SQLite file. --servers: that many servers on the database (PostgreSQL only),
// the clients spread over them in turn; queries go to the first. --fill-batch and --measured: of
// each checkpoint's records, all but the last `measured` go in requests of `fill-batch` items (to
// reach a million records in minutes), and only those last ones, one record per request, make
// the writes/s figure; the fill's own rate is printed beside it. --records 0 with --db: no
// writes, only the queries, against a database filled before (a million records are filled once
// and queried as often as a change needs). --settle with --db: at each checkpoint, after the
// queries, the database is vacuumed, analysed and checkpointed (what its background workers do in
// the minutes after a fill), and the queries are measured again on a second row: a fill of a
// million records in minutes leaves that work to run under the first row's queries, where a
// database that grew over months has long done it.
//
// Prints Markdown tables; memory-server/README.md quotes them.
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

const std::string api_key = "tv_BenchKey0123456789abcdefghijklmnopqrstu";

// Deterministic text material: commands, paths and output words an agent session produces.
struct Corpus {
  std::mt19937_64 rng{20240611};
  std::vector<std::string> words, dirs, files;

  Corpus() {
    const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "ze", "pa", "qu", "der",
                               "ion", "ent", "ar", "ul", "ex", "con", "pro", "ser", "mat", "log"};
    for (int i = 0; i < 3000; ++i) {
      std::string w;
      int n = 2 + static_cast<int>(rng() % 3);
      for (int k = 0; k < n; ++k) w += syllables[rng() % std::size(syllables)];
      words.push_back(w);
    }
    const char* d[] = {"src", "src/server", "src/client", "src/core", "tests", "tests/unit", "lib", "docs",
                       "scripts", "config", "src/api", "src/db", "web/components", "web/pages", "tools"};
    for (const char* x : d) dirs.emplace_back(x);
    for (int i = 0; i < 400; ++i) files.push_back(pick_word() + (i % 3 == 0 ? ".ts" : i % 3 == 1 ? ".py" : ".cpp"));
  }
  std::size_t zipf(std::size_t n) {  // small indexes far more often, like real vocabularies
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return std::min(n - 1, static_cast<std::size_t>(std::pow(static_cast<double>(n), u)) - 1);
  }
  std::string pick_word() { return words[zipf(words.size())]; }
  std::string path() { return "/work/app/" + dirs[rng() % dirs.size()] + "/" + files[zipf(files.size())]; }
  std::string sentence(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + pick_word();
    return s;
  }
  std::string command() {
    switch (rng() % 12) {
      case 0: return "git status";
      case 1: return "git push origin feature/" + pick_word();
      case 2: return "git commit -m \"" + sentence(5) + "\"";
      case 3: return "npm test -- " + files[zipf(files.size())];
      case 4: return "npm run build";
      case 5: return "pytest tests/test_" + pick_word() + ".py -x";
      case 6: return "cargo build --release -p " + pick_word();
      case 7: return "ls -la " + dirs[rng() % dirs.size()];
      case 8: return "grep -rn \"" + pick_word() + "\" " + dirs[rng() % dirs.size()];
      case 9: return "docker compose up -d " + pick_word();
      case 10: return "kubectl get pods -n " + pick_word();
      default: return "make " + pick_word();
    }
  }
  std::string output(int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) s += (i ? "\n" : "") + sentence(4 + static_cast<int>(rng() % 8));
    return s;
  }

  // One record as the hook writes it, with a realistic mix of kinds.
  Json record(std::size_t i) {
    std::string kind, text, tool = "Bash";
    Json applies_to;
    unsigned r = static_cast<unsigned>(rng() % 100);
    if (r < 60) {
      kind = "tool_call";
      if (rng() % 3 == 0) {
        tool = rng() % 2 ? "Read" : "Edit";
        text = "TOOL: " + tool + "\nINPUT: " + tool + " " + path() + "\nRESULT: " + output(3 + static_cast<int>(rng() % 10));
      } else {
        text = "TOOL: Bash\nINPUT: " + command() + "\nRESULT: " + output(2 + static_cast<int>(rng() % 12));
      }
    } else if (r < 72) {
      // The hook gives a failure its own call as its trigger.
      kind = "tool_failure";
      std::string failed = command();
      text = "TOOL FAILED: Bash\nINPUT: " + failed + "\nERROR: Exit code 1\nRESPONSE: " + output(4);
      applies_to = Json::array({{{"tool", "Bash"}, {"command", failed}}});
    } else if (r < 84) {
      kind = "user_prompt";
      text = "USER PROMPT: " + sentence(8 + static_cast<int>(rng() % 30));
    } else if (r < 94) {
      kind = "assistant_turn";
      text = "ASSISTANT: " + output(2 + static_cast<int>(rng() % 6));
    } else if (r < 97) {
      kind = "mistake";
      std::string mistaken = command();
      text = "running " + mistaken + " " + sentence(6);
      // Half the lessons carry the trigger an agent writes: the program, subcommand and target.
      if (rng() % 2 == 0) {
        std::string pattern = mistaken.substr(0, mistaken.find(' ', mistaken.find(' ') + 1));
        applies_to = Json::array({{{"tool", "Bash"}, {"command", pattern}}});
      }
    } else {
      kind = rng() % 2 ? "fix" : "decision";
      text = sentence(10) + " RESOLVED-BY: " + command();
    }
    Json meta = {{"session_id", "s" + std::to_string(i / 500)}, {"tool", tool}, {"success", kind != "tool_failure"}};
    Json out = {{"id", "cc-" + std::to_string(1700000000000 + i) + "-" + std::to_string(i)},
                {"kind", kind},
                {"text", text},
                {"tags", {"claude-code", "session:" + std::to_string(i / 500), "tool:" + tool}},
                {"ts", 1700000000000 + static_cast<std::int64_t>(i)},
                {"meta", meta}};
    if (!applies_to.is_null()) out["applies_to"] = applies_to;
    return out;
  }
  std::string planned_action() {
    if (rng() % 4 == 0) return "Edit file_path=" + path();
    return "Bash command=" + command() + " description=" + sentence(4);
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct Latency {
  double p50, p99, max;
};

std::string api_key_in_use = api_key;

// The servers this bench started: a failed run stops them too, rather than leave them serving.
std::vector<pid_t> spawned_servers;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  for (pid_t p : spawned_servers) {
    ::kill(p, SIGTERM);
    ::waitpid(p, nullptr, 0);
  }
  std::exit(1);
}

Latency measure(httplib::Client& c, Corpus& corpus, int n, bool recall, std::vector<std::string> kinds) {
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    std::string action = corpus.planned_action();
    Json body;
    std::string path;
    if (recall) {
      body = {{"query", action}, {"namespace", "bench"}, {"top_k", 10}};
      path = "/v1/agent/recall";
    } else {
      body = {{"text", action}, {"kind", kinds}, {"topK", 10}};
      path = "/v1/records/bench/query";
    }
    auto start = Clock::now();
    auto r = c.Post(path, {{"Api-Key", api_key_in_use}}, body.dump(), "application/json");
    double t = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!r || r->status != 200) fail("query failed");
    ms.push_back(t);
  }
  return {percentile(ms, 0.5), percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end())};
}

}  // namespace

int main(int argc, char** argv) {
  const bool help = argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
  if (argc < 2 || help) {
    std::fprintf(help ? stdout : stderr,
                 "usage: %s SERVER_BIN [--records N] [--checkpoint N] [--queries N] [--clients N] [--db URL] "
                 "[--servers N] [--fill-batch N --measured N] [--settle]\n",
                 argv[0]);
    return help ? 0 : 2;
  }
  std::size_t total = 100000, checkpoint = 10000, fill_batch = 1, measured = 0;
  int queries = 300;
  int clients = 1;
  int servers = 1;
  bool settle = false;
  std::string url;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--settle") {
      settle = true;
      continue;
    }
    if (i + 1 >= argc) break;
    ++i;
    if (a == "--records") total = std::stoul(argv[i]);
    else if (a == "--checkpoint") checkpoint = std::stoul(argv[i]);
    else if (a == "--queries") queries = std::stoi(argv[i]);
    else if (a == "--clients") clients = std::stoi(argv[i]);
    else if (a == "--db") url = argv[i];
    else if (a == "--servers") servers = std::stoi(argv[i]);
    else if (a == "--fill-batch") fill_batch = std::max<std::size_t>(1, std::stoul(argv[i]));
    else if (a == "--measured") measured = std::stoul(argv[i]);
  }
  const bool postgres = !url.empty();
  if (settle && !postgres) {
    std::fprintf(stderr, "--settle needs --db postgresql://...\n");
    return 2;
  }
  if (servers > 1 && !postgres) {
    std::fprintf(stderr, "--servers needs --db postgresql://...: a SQLite file takes one server\n");
    return 2;
  }
  if (postgres) {
    // A key of the database, made as a person makes one.
    std::string command = std::string("'") + argv[1] + "' keys add --owner bench --read '*' --write '*' --db '" + url + "'";
    FILE* p = ::popen(command.c_str(), "r");
    char buf[128] = {};
    if (!p || !std::fgets(buf, sizeof buf, p)) return 1;
    ::pclose(p);
    api_key_in_use = std::string(buf).substr(0, std::string(buf).find('\n'));
  }

  fs::path dir = fs::temp_directory_path() / ("tavrin-ms-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string port_file = (dir / "port").string(), db = (dir / "bench.db").string();
  std::string env_key = "TAVRIN_MEMORY_SERVER_KEYS=" + api_key;
  if (postgres) db = url;
  // Starts a server on the database; returns its port, 0 on failure.
  pid_t pid = 0;
  auto start_server = [&]() {
    fs::remove(port_file);
    std::vector<std::string> args = {argv[1], "--listen", "127.0.0.1:0", "--db", db, "--port-file", port_file};
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    std::string home = "HOME=" + dir.string();
    char* envp[] = {postgres ? home.data() : env_key.data(), nullptr};
    if (posix_spawn(&pid, argv[1], nullptr, nullptr, av.data(), envp) != 0) return 0;
    spawned_servers.push_back(pid);
    for (int i = 0; i < 6000; ++i) {
      std::ifstream in(port_file);
      int p = 0;
      if (in >> p && p > 0) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  };
  std::vector<int> ports;
  std::vector<pid_t> pids;
  for (int i = 0; i < servers; ++i) {
    int p = start_server();
    if (!p) fail("a server did not start");
    ports.push_back(p);
    pids.push_back(pid);
  }
  int port = ports[0];
  httplib::Client c("127.0.0.1", port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  Corpus corpus;
  std::printf("%s, %d server%s, %d writing client%s\n\n", postgres ? "PostgreSQL" : "SQLite", servers,
              servers == 1 ? "" : "s", clients, clients == 1 ? "" : "s");
  if (measured == 0 || measured > checkpoint) measured = checkpoint;
  std::printf("| records | writes/s (last %zu, one per request) | fill records/s (%zu per request) | query mistake p50 / p99 ms | "
              "query tool_failure p50 / p99 ms | recall p50 / p99 ms | first query ms |\n|---|---|---|---|---|---|---|\n",
              measured, fill_batch);
  std::atomic<std::size_t> failed_requests{0};
  std::size_t written = 0;
  // Writes the records [from, to) by `clients` clients, `per_request` items a request; the seconds taken.
  auto write_range = [&](std::size_t from, std::size_t to, std::size_t per_request) -> double {
    // The bodies are made before the clock starts, so that the figure is the server's.
    std::vector<std::string> bodies;
    for (std::size_t i = from; i < to; i += per_request) {
      Json items = Json::array();
      for (std::size_t k = i; k < std::min(to, i + per_request); ++k) items.push_back(corpus.record(k));
      bodies.push_back(Json{{"items", items}}.dump());
    }
    auto start = Clock::now();
    std::vector<std::thread> threads;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    for (int t = 0; t < clients; ++t)
      threads.emplace_back([&, t] {
        httplib::Client wc("127.0.0.1", ports[static_cast<std::size_t>(t) % ports.size()]);
        wc.set_keep_alive(true);
        wc.set_tcp_nodelay(true);
        wc.set_read_timeout(120, 0);
        for (std::size_t i; (i = next++) < bodies.size();) {
          auto r = wc.Post("/v1/records/bench", {{"Api-Key", api_key_in_use}}, bodies[i], "application/json");
          if (!r || r->status != 200) {
            failed = true;
            ++failed_requests;
          }
        }
      });
    for (auto& t : threads) t.join();
    if (failed) fail("a write failed");
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  // What PostgreSQL's background workers do after a fill: the visibility map and hint bits set,
  // the statistics taken, the dirty buffers written.
  auto settle_database = [&] {
    std::string command = "psql -q -X '" + url + "' -c 'VACUUM (ANALYZE)' -c 'CHECKPOINT' >/dev/null";
    if (std::system(command.c_str()) != 0) fail("psql could not settle the database");
  };
  // The three kinds of query, `queries` of each, as the table's cells: p50 / p99 ms.
  auto query_cells = [&] {
    Latency mistake = measure(c, corpus, queries, false, {"mistake"});
    Latency failure = measure(c, corpus, queries, false, {"tool_failure"});
    Latency recall = measure(c, corpus, queries, true, {});
    char cells[160];
    std::snprintf(cells, sizeof cells, "%.2f / %.2f | %.2f / %.2f | %.2f / %.2f |", mistake.p50, mistake.p99, failure.p50,
                  failure.p99, recall.p50, recall.p99);
    return std::string(cells);
  };
  while (written < total) {
    std::size_t target = std::min(total, written + checkpoint);
    std::size_t single_from = target - std::min(measured, target - written);
    std::string fill = "";
    if (single_from > written) {
      double secs = write_range(written, single_from, fill_batch);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(single_from - written) / secs);
      fill = buf;
    }
    double secs = write_range(single_from, target, 1);
    double rate = static_cast<double>(target - single_from) / secs;
    written = target;
    if (written != checkpoint && written != total && written % (total / 2) != 0) {
      std::printf("| %zu | %.0f | %s | | | | |\n", written, rate, fill.c_str());
      std::fflush(stdout);
      continue;
    }
    Latency first = measure(c, corpus, 1, false, {"mistake"});
    std::printf("| %zu | %.0f | %s | %s %.1f |\n", written, rate, fill.c_str(), query_cells().c_str(), first.p50);
    std::fflush(stdout);
    if (settle) {
      settle_database();
      std::printf("| %zu, settled | | | %s |\n", written, query_cells().c_str());
      std::fflush(stdout);
    }
  }
  if (total == 0) std::printf("| as found | | | %s |\n", query_cells().c_str());
  if (total == 0 && settle) {
    settle_database();
    std::printf("| as found, settled | | | %s |\n", query_cells().c_str());
  }
  std::printf("\nfailed requests: %zu\n", failed_requests.load());
  std::ifstream status("/proc/" + std::to_string(pids[0]) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) std::printf("server peak resident memory: %s\n", line.substr(6).c_str());
  for (pid_t p : pids) {
    ::kill(p, SIGTERM);
    ::waitpid(p, nullptr, 0);
  }
  if (postgres) {
    fs::remove_all(dir);
    return 0;
  }
  // A restart rebuilds every namespace's word index before it listens.
  auto restart = Clock::now();
  if (!start_server()) return 1;
  std::printf("restart with %zu records until listening: %.2f s\n", total,
              std::chrono::duration<double>(Clock::now() - restart).count());
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::uintmax_t db_bytes = fs::file_size(db);
  std::printf("database: %.1f MB for %zu records\n", static_cast<double>(db_bytes) / 1e6, total);
  fs::remove_all(dir);
}
