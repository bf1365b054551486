// Black-box tests of the built tavrin-memory-server: start-up, keys, HTTP errors, shutdown,
// concurrent writer processes, and a kill in the middle of a load.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "store.h"
#include "test_database.h"

extern char** environ;

namespace tavrin::memory_server {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Passed to the server through TAVRIN_MEMORY_SERVER_KEYS by start_with_key and sent by auth()
// unless a test gives another key; several tests check that it never shows up in the server's
// standard error.
const std::string test_key = "tv_TestKey0123456789abcdefghijklmnopqrstuv";

// A started server as a test sees it: port stays 0 when the process exited or timed out before
// writing its port file.
struct Server {
  pid_t pid = -1;
  int port = 0;
  fs::path stderr_path;
};

// Each test gets its own temporary directory and records every spawned pid in running_, so that
// TearDown can kill whatever a failed assertion left running.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runner's pid and the test name keep parallel runs and different tests from sharing a
    // port file, keys or a database.
    dir_ = fs::temp_directory_path() / ("tavrin-msp-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run that had the same pid and test name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Only pids still in running_ are here; stop() and start() remove the ones already reaped, so
    // a reused pid is never signalled.
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // Starts the server with a clean environment; waits (generously) for its port file. Returns a
  // server with port 0 when it exited instead.
  Server start(std::vector<std::string> env, std::vector<std::string> extra_args = {}) {
    Server s;
    // All starts share one port file, so it is removed first; otherwise the loop below could read
    // the port of an earlier server in the same test.
    fs::path port_file = dir_ / "port";
    fs::remove(port_file);
    s.pid = spawn(std::move(env), std::move(extra_args));
    // spawn has already incremented starts_, so this is the same stderr file that spawn redirected
    // to.
    s.stderr_path = dir_ / ("stderr-" + std::to_string(starts_));
    if (s.pid <= 0) return s;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string text = file_text(port_file);
      // Only a line ending in a newline counts, so a port number caught halfway through being
      // written is never parsed.
      if (!text.empty() && text.back() == '\n') {
        s.port = std::stoi(text);
        return s;
      }
      int status;
      // The server exited before writing its port, meaning it refused to start; its status goes to
      // last_exit_, and it leaves running_ because it has already been reaped.
      if (::waitpid(s.pid, &status, WNOHANG) == s.pid) {
        forget(s.pid);
        last_exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return s;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running after 20 s: the pid stays in running_ so that TearDown kills it.
    ADD_FAILURE() << "server did not start: " << file_text(s.stderr_path);
    return s;
  }

  // Starts the server without waiting for it; its standard error goes to stderr-<number of starts>.
  pid_t spawn(std::vector<std::string> env, std::vector<std::string> extra_args) {
    pid_t pid = -1;
    fs::path port_file = dir_ / "port";
    // Pre-increment, so the first start writes stderr-1 and start() can rebuild the name from
    // starts_ afterwards.
    fs::path stderr_path = dir_ / ("stderr-" + std::to_string(++starts_));
    // Port 0 lets the kernel choose a free port, which the server reports through the port file;
    // extra_args come after these, so a caller's --listen replaces this one.
    std::vector<std::string> args = {TAVRIN_MEMORY_SERVER_BIN, "--listen", "127.0.0.1:0", "--port-file", port_file.string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    // Only the caller's variables plus HOME and PATH reach the server; the runner's own
    // environment is not passed, and HOME points into the test directory so default data paths
    // land there.
    env.push_back("HOME=" + (dir_ / "home").string());
    env.push_back("PATH=/usr/bin:/bin");
    // argv and envp point into args and env, which stay alive until posix_spawn has returned.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard output is discarded; only standard error is kept for the tests to read.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // posix_spawn (not posix_spawnp) takes argv[0] as a path, so PATH is not searched for the
    // binary.
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0);
    if (rc != 0) return -1;
    // A process that failed to spawn is never recorded, so TearDown only ever waits on real
    // children.
    running_.push_back(pid);
    return pid;
  }

  Server start_with_key() {
    // Every server started by this helper uses the same database file, which is what lets
    // KilledServerRestartsWithEveryAcknowledgedRecord restart on the data the killed server wrote.
    return start({"TAVRIN_MEMORY_SERVER_KEYS=" + test_key}, {"--db", (dir_ / "memory.db").string()});
  }

  // Sends the signal and returns the exit status (128 + signal when killed by it).
  int stop(const Server& s, int sig) {
    ::kill(s.pid, sig);
    // waitpid blocks until the process has exited, so the status returned is the final one.
    int status = 0;
    ::waitpid(s.pid, &status, 0);
    forget(s.pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void forget(pid_t pid) { running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end()); }

  static httplib::Headers auth(const std::string& key = test_key) { return {{"Api-Key", key}}; }

  fs::path dir_;
  std::vector<pid_t> running_;
  int starts_ = 0;
  // Set only when a start saw the server exit before writing its port, and never reset by a
  // successful start, so it is meaningful only right after a start that returned port 0.
  int last_exit_ = -1;
};

TEST_F(ProcessTest, ServesAuthenticatedJsonAndStopsCleanly) {
  Server s = start_with_key();
  ASSERT_GT(s.port, 0);
  EXPECT_NE(file_text(s.stderr_path).find("listening on 127.0.0.1:" + std::to_string(s.port)), std::string::npos);
  httplib::Client c("127.0.0.1", s.port);

  // %2F is an encoded slash; the stats requests below use the same encoded path, and the final
  // recordCount of 1 shows they reach this namespace.
  auto ok = c.Post("/v1/records/team%2Fx", auth(), R"({"items":[{"id":"a","kind":"note","text":"hello"}]})", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);

  struct Case {
    httplib::Headers headers;
    int status;
  } cases[] = {
      {{}, 401},
      {auth(""), 401},
      {auth("tv_WrongKey0123456789abcdefghijklmnopqrstuv"), 401},
      {auth(test_key + "x"), 401},
      {{{"api-key", test_key}}, 200},  // header names are case-insensitive
  };
  // The cases cover a missing header, an empty value, a wrong key of the same shape, the right key
  // with one extra character, and a lower-case header name.
  for (const Case& k : cases) {
    auto r = c.Get("/v1/records/team%2Fx/stats", k.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    // With allow_exceptions false, a body that is not JSON parses to a discarded value, so
    // is_object fails the check instead of throwing.
    Json body = Json::parse(r->body, nullptr, false);
    EXPECT_TRUE(body.is_object()) << r->body;
    if (k.status == 401) {
      EXPECT_TRUE(body.contains("error"));
    }
  }
  // An unauthenticated write stores nothing, and its body is not taken for a next request.
  httplib::Client c2("127.0.0.1", s.port);
  auto denied = c2.Post("/v1/records/team%2Fx", R"({"items":[{"id":"b","text":"sneak"}]})", "application/json");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 401);

  // 9 MiB of spaces: the 413 shows the size is refused before the body is read as JSON.
  std::string big(9 * 1024 * 1024, ' ');
  auto too_big = c.Post("/v1/records/ns", auth(), big, "application/json");
  ASSERT_TRUE(too_big);
  EXPECT_EQ(too_big->status, 413);
  EXPECT_TRUE(Json::parse(too_big->body, nullptr, false).contains("error")) << too_big->body;

  httplib::Client c3("127.0.0.1", s.port);
  // "/" is the viewer's page, which takes a viewer session, never the key (tests/e2e/viewer_http_test.cpp).
  auto viewer = c3.Get("/", auth());
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->status, 401);
  for (const char* path : {"/v1/unknown", "/v1/records/x/unknown"}) {
    auto r = c3.Get(path, auth());
    ASSERT_TRUE(r);
    EXPECT_GE(r->status, 400);
    EXPECT_LT(r->status, 500);
    EXPECT_TRUE(Json::parse(r->body, nullptr, false).contains("error")) << path << " " << r->body;
  }
  // A namespace of 6000 characters is answered with 400.
  std::string long_path = "/v1/records/" + std::string(6000, 'a') + "/stats";
  auto long_name = c3.Get(long_path, auth());
  ASSERT_TRUE(long_name);
  EXPECT_EQ(long_name->status, 400);

  auto stats = c3.Get("/v1/records/team%2Fx/stats", auth());
  ASSERT_TRUE(stats);
  // Exactly 1: the unauthenticated write "b" and the oversized body stored nothing.
  EXPECT_EQ(Json::parse(stats->body)["recordCount"], 1);
  EXPECT_EQ(stop(s, SIGTERM), 0);
  EXPECT_EQ(file_text(s.stderr_path).find(test_key), std::string::npos);
}

TEST_F(ProcessTest, FirstStartCreatesAPrivateKeyAndNeverPrintsIt) {
  fs::path data = dir_ / "xdg";
  Server s = start({"XDG_DATA_HOME=" + data.string()});
  ASSERT_GT(s.port, 0);
  fs::path keys = data / "tavrin-memory" / "keys";
  struct stat st {};
  ASSERT_EQ(::stat(keys.c_str(), &st), 0);
  // Only the permission bits are compared: 0600 for the keys file, 0700 for its directory.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((data / "tavrin-memory").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((data / "tavrin-memory" / "memory.db").c_str(), &st), 0);
  // For the database only the group and other bits are checked, and they must all be 0.
  EXPECT_EQ(st.st_mode & 0077, 0u);

  std::string key = file_text(keys);
  // Strips trailing newlines; if the file held nothing but newlines, find_last_not_of gives npos,
  // npos + 1 wraps to 0, and the whole string is erased.
  key.erase(key.find_last_not_of('\n') + 1);
  std::string err = file_text(s.stderr_path);
  EXPECT_NE(err.find(keys.string()), std::string::npos) << err;
  EXPECT_NE(err.find("TAVRIN_API_KEY"), std::string::npos) << err;
  EXPECT_EQ(err.find(key), std::string::npos);

  httplib::Client c("127.0.0.1", s.port);
  auto r = c.Get("/v1/records/ns/stats", auth(key));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // SIGINT, like SIGTERM in the other tests, must end the server with exit status 0.
  EXPECT_EQ(stop(s, SIGINT), 0);

  // The second start uses the same key and creates nothing.
  Server again = start({"XDG_DATA_HOME=" + data.string()});
  ASSERT_GT(again.port, 0);
  EXPECT_EQ(file_text(again.stderr_path).find("created"), std::string::npos);
  // The key file is left byte for byte as it was: the key plus one newline.
  EXPECT_EQ(file_text(keys), key + "\n");
}

TEST_F(ProcessTest, RefusesUnsafeOrMalformedKeys) {
  fs::path keys = dir_ / "keys";
  // The temporary ofstream is flushed and closed at the end of this statement, before chmod and
  // the server's start.
  std::ofstream(keys) << test_key << "\n";
  ::chmod(keys.c_str(), 0644);
  Server s = start({}, {"--keys-file", keys.string(), "--db", (dir_ / "m.db").string()});
  // 0644 leaves the file readable by group and others, so the server refuses with exit 2 and a
  // chmod 600 hint.
  EXPECT_EQ(s.port, 0);
  EXPECT_EQ(last_exit_, 2);
  EXPECT_NE(file_text(s.stderr_path).find("chmod 600"), std::string::npos);

  Server weak = start({"TAVRIN_MEMORY_SERVER_KEYS=secret"}, {"--db", (dir_ / "m.db").string()});
  EXPECT_EQ(weak.port, 0);
  EXPECT_EQ(last_exit_, 2);
  // A rejected key value is never echoed back in the error.
  EXPECT_EQ(file_text(weak.stderr_path).find("secret"), std::string::npos);

  // A FIFO has no writer, so a blocking open would never return: refused at once instead.
  fs::path fifo = dir_ / "keys.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Server piped = start({}, {"--keys-file", fifo.string(), "--db", (dir_ / "m.db").string()});
  EXPECT_EQ(piped.port, 0);
  EXPECT_EQ(last_exit_, 2);
  EXPECT_NE(file_text(piped.stderr_path).find("key file " + fifo.string() + " is not a regular file"), std::string::npos)
      << file_text(piped.stderr_path);
}

// Writes `count` records, one request each over one keep-alive connection; returns how many
// were acknowledged with 200.
int write_many(int port, const std::string& ns, const std::string& prefix, int count,
               const std::function<void(const std::string&)>& acked = nullptr) {
  // One keep-alive client for all the requests; write_many also gives each connection attempt 5 s.
  httplib::Client c("127.0.0.1", port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  c.set_connection_timeout(5);
  int ok = 0;
  for (int i = 0; i < count; ++i) {
    std::string id = prefix + "-" + std::to_string(i);
    // i % 3 == 0 makes a tool_failure: for count 1000 that is i = 0, 3, ..., 999, which gives 334
    // failures and 666 tool calls.
    Json item = {{"id", id}, {"kind", i % 3 ? "tool_call" : "tool_failure"},
                 {"text", "TOOL: Bash\nINPUT: make target" + std::to_string(i) + "\nRESULT: done"},
                 {"tags", {"claude-code"}}, {"ts", 1700000000000 + i}, {"meta", Json::object()}};
    auto r = c.Post("/v1/records/" + ns, {{"Api-Key", test_key}}, Json{{"items", {item}}}.dump(), "application/json");
    // The first error or non-200 ends the loop, so the return value is the number of consecutive
    // acknowledgements, and a request lost when the server dies is never reported to acked.
    if (!r || r->status != 200) break;
    ++ok;
    // acked is called only after a 200, so it receives only acknowledged ids.
    if (acked) acked(id);
  }
  return ok;
}

TEST_F(ProcessTest, EightWriterProcessesLoseNothing) {
  Server s = start_with_key();
  ASSERT_GT(s.port, 0);
  constexpr int writers = 8, per_writer = 1000;
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child gets a distinct prefix (w0 to w7), so the 8000 ids never collide.
      int ok = write_many(s.port, "shared", std::string("w") + std::to_string(w), per_writer);
      // std::_Exit skips destructors and atexit handlers; without it the forked copy of the test
      // would go on forking writers and reach TearDown, which would kill the shared server.
      std::_Exit(ok == per_writer ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  httplib::Client c("127.0.0.1", s.port);
  auto r = c.Get("/v1/records/shared/stats", auth());
  ASSERT_TRUE(r);
  Json st = Json::parse(r->body);
  // Each writer writes 334 tool_failure and 666 tool_call records, so across all writers 2672 +
  // 5328 = 8000.
  EXPECT_EQ(st["recordCount"], writers * per_writer);
  EXPECT_EQ(st["byKind"]["tool_call"].get<int>() + st["byKind"]["tool_failure"].get<int>(), writers * per_writer);
}

TEST_F(ProcessTest, KilledServerRestartsWithEveryAcknowledgedRecord) {
  Server s = start_with_key();
  ASSERT_GT(s.port, 0);
  std::mutex mu;
  std::set<std::string> acked;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      // A count of a million means each writer runs until its requests start failing, which here
      // means until the server is killed.
      write_many(s.port, "load", std::string("k") + std::to_string(w), 1'000'000, [&](const std::string& id) {
        std::lock_guard lock(mu);
        acked.insert(id);
      });
    });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mu);
      // Waits for 2000 acknowledgements or 30 s, whichever comes first, so that the kill lands
      // mid-load.
      if (acked.size() >= 2000) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // SIGKILL gives the server no chance to flush or shut down, so every acknowledged write must
  // already be durable.
  EXPECT_EQ(stop(s, SIGKILL), 128 + SIGKILL);
  // The joins return because each writer's next request fails once the server is gone.
  for (auto& t : writers) t.join();
  ASSERT_GE(acked.size(), 100u);

  // The server restarts on the same database file through the same helper.
  Server restarted = start_with_key();
  ASSERT_GT(restarted.port, 0);
  httplib::Client c("127.0.0.1", restarted.port);
  auto r = c.Get("/v1/records/load/stats", auth());
  ASSERT_TRUE(r);
  std::int64_t count = Json::parse(r->body)["recordCount"].get<std::int64_t>();
  EXPECT_GE(count, static_cast<std::int64_t>(acked.size()));
  EXPECT_LE(count, static_cast<std::int64_t>(acked.size()) + 4);  // at most one unanswered write per writer
  EXPECT_EQ(stop(restarted, SIGTERM), 0);

  // Every acknowledged id, one by one.
  auto store = open_store((dir_ / "memory.db").string());
  ASSERT_TRUE(store.ok()) << store.error;
  // The limit of ten million is far above any count this test can reach, so every record in "load"
  // comes back.
  auto all = recent_records(*store.value, "load", {}, 10'000'000, 0);
  ASSERT_TRUE(all.ok());
  std::set<std::string> stored;
  for (const StoredRecord& rec : all.value) stored.insert(rec.id);
  std::size_t missing = 0;
  for (const std::string& id : acked) missing += stored.count(id) ? 0 : 1;
  EXPECT_EQ(missing, 0u);
}

// A second server must never share the port or the database of a running one: the hook's records
// would alternate between two databases.
TEST_F(ProcessTest, RefusesATakenPortAndADatabaseInUse) {
  Server first = start_with_key();
  ASSERT_GT(first.port, 0);
  // Health needs no key.
  httplib::Client c("127.0.0.1", first.port);
  // No Api-Key header is sent here.
  auto health = c.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(Json::parse(health->body)["service"], "tavrin-memory-server");

  std::string port = "127.0.0.1:" + std::to_string(first.port);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--listen", port, "--db", (dir_ / "other.db").string()}, "port " + std::to_string(first.port) + " on 127.0.0.1 is already in use"},
      {{"--db", (dir_ / "memory.db").string()},
       "the database " + (dir_ / "memory.db").string() + " is in use by another tavrin-memory-server (pid " +
           std::to_string(first.pid) + ", listening on " + port + ")"},
      {{"--db", (dir_ / "missing" / "m.db").string()}, "the directory " + (dir_ / "missing").string() + " of the database"},
      {{"--db", dir_.string()}, "is a directory"},
      {{"--db", (dir_ / "readonly.db").string()}, "the database " + (dir_ / "readonly.db").string() + " is read-only"},
  };
  { std::ofstream(dir_ / "readonly.db") << ""; }
  // Created before the loop so the read-only case finds an existing file that only its owner may
  // read.
  fs::permissions(dir_ / "readonly.db", fs::perms::owner_read);
  for (const Case& k : cases) {
    // Later arguments win, so --listen here overrides the helper's port 0.
    Server second = start({"TAVRIN_MEMORY_SERVER_KEYS=" + test_key}, k.args);
    EXPECT_EQ(second.port, 0) << k.message;
    // Each refused server exits before writing its port, so start() has just set last_exit_ for
    // this case.
    EXPECT_NE(last_exit_, 0);
    EXPECT_NE(file_text(second.stderr_path).find(k.message), std::string::npos)
        << k.message << "\n" << file_text(second.stderr_path);
  }
  // The first one still serves, and its database is untouched by the refused starts.
  auto ok = c.Get("/v1/namespaces", auth());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(stop(first, SIGTERM), 0);
  // No memory.db.server file is left in the directory once the first server has stopped.
  EXPECT_FALSE(fs::exists(dir_ / "memory.db.server"));
}

// The signal mask is set first thing in main; a SIGTERM from then on, even long before the
// server listens, must still stop it.
TEST_F(ProcessTest, StopSignalBeforeListeningIsNotLost) {
  for (int round = 0; round < 5; ++round) {
    // spawn rather than start, so the signal can arrive long before any port file exists.
    pid_t pid = spawn({"TAVRIN_MEMORY_SERVER_KEYS=" + test_key}, {"--db", (dir_ / "memory.db").string()});
    ASSERT_GT(pid, 0);
    // SIGTERM is bit 15 of the blocked set.
    auto blocked = [&] {
      // SigBlk in /proc/<pid>/status is a hex mask; SIGTERM (15) is 1ull << 14, which is 0x4000.
      std::string status = file_text("/proc/" + std::to_string(pid) + "/status");
      std::size_t at = status.find("SigBlk:");
      // Offset 7 skips "SigBlk:"; stoull skips the whitespace that follows it.
      return at != std::string::npos && (std::stoull(status.substr(at + 7), nullptr, 16) & (1ull << (SIGTERM - 1)));
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!blocked() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ::kill(pid, SIGTERM);
    int status = 0;
    bool exited = false;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polling with a deadline makes a server that never stops fail this round instead of hanging
    // the test.
    while (!(exited = ::waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(exited) << "round " << round << ": the server did not stop";
    forget(pid);
    // Exit status 0 means the blocked SIGTERM was picked up and led to a clean stop.
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// Clients without a key that send their request head one byte at a time must not keep keyed
// clients waiting: a hook gives up after a few seconds and its record is lost.
TEST_F(ProcessTest, TricklingClientsDoNotHoldOffKeyedWrites) {
  Server s = start_with_key();
  ASSERT_GT(s.port, 0);
  constexpr int tricklers = 200;
  std::vector<int> socks;
  for (int i = 0; i < tricklers; ++i) {
    // Raw sockets without any Api-Key, held open for the whole test.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(s.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socks.push_back(fd);
    // One at a time, so that each is accepted rather than left in the listen backlog.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string head = "POST /v1/records/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";
    // One byte goes to every socket, then the thread waits a second in 50 ms steps so that done is
    // noticed quickly; the 69-byte head would take about 69 s to send in full.
    for (std::size_t at = 0; !done && at < head.size(); ++at) {
      for (int fd : socks) ::send(fd, &head[at], 1, MSG_NOSIGNAL);
      for (int t = 0; t < 20 && !done; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // Gives the trickle thread time to start sending before the keyed writes begin.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto started = std::chrono::steady_clock::now();
  // write_many gives each request 5 s to connect and the library's default 5 s to answer.
  EXPECT_EQ(write_many(s.port, "trickled", "t", 20), 20);
  httplib::Client c("127.0.0.1", s.port);
  c.set_read_timeout(5);
  auto r = c.Get("/v1/records/trickled/stats", auth());
  // All 20 writes plus the stats read must finish within 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  done = true;
  trickle.join();
  for (int fd : socks) ::close(fd);
  // Checked only after the join, because an ASSERT returning while trickle is still joinable would
  // destroy a joinable std::thread and terminate the run.
  ASSERT_TRUE(r);
  EXPECT_EQ(Json::parse(r->body)["recordCount"], 20);
  EXPECT_EQ(stop(s, SIGTERM), 0);
}

// A form body is no JSON, whatever its size, and is refused as such rather than as too large; a
// Content-Length past the limit is answered at once, before any byte of the body, not after the
// connection's time-out.
TEST_F(ProcessTest, FormBodiesAndOversizedLengthsAreAnsweredAtOnce) {
  ::signal(SIGPIPE, SIG_IGN);  // a server that answers early may close before a body is sent
  Server s = start_with_key();
  ASSERT_GT(s.port, 0);
  httplib::Client c("127.0.0.1", s.port);
  // 538 000 bytes of a form body, below the size that draws 413, must be refused as not-JSON with
  // 415.
  auto r = c.Post("/v1/records/x", auth(), std::string(538'000, 'a'), "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 415);
  EXPECT_EQ(Json::parse(r->body)["error"], "the body must be JSON (Content-Type: application/json)");

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(s.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // SO_RCVTIMEO makes recv give up after 3 s instead of blocking forever on a server that waits
  // for the body.
  timeval three_seconds{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &three_seconds, sizeof three_seconds);
  const std::string head = "POST /v1/records/x HTTP/1.1\r\nHost: 127.0.0.1\r\nApi-Key: " + test_key +
                           "\r\nContent-Type: application/json\r\nContent-Length: 100000000\r\n\r\n{";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  auto started = std::chrono::steady_clock::now();
  char buf[512];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  auto waited = std::chrono::steady_clock::now() - started;
  ::close(fd);
  ASSERT_GT(n, 0) << "no answer within 3 s";
  // rfind with position 0 only matches at the start, so this checks that the reply begins with the
  // 413 status line.
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)).rfind("HTTP/1.1 413", 0), 0u) << std::string(buf, n);
  EXPECT_LT(waited, std::chrono::seconds(3));
  EXPECT_EQ(stop(s, SIGTERM), 0);
}

}  // namespace
}  // namespace tavrin::memory_server
