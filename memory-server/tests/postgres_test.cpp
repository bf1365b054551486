// The built tavrin-memory-server on PostgreSQL: several servers on one database, a server killed
// in the middle of a load, and the scoped keys (the keys command, every endpoint and MCP tool
// inside and outside a key's namespaces, the audit).
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "key_store.h"
#include "store.h"
#include "test_database.h"

extern char** environ;

namespace tavrin::memory_server {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

struct Finished {
  int status = -1;
  std::string out, err;
};

class PostgresServers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tavrin-pg-" + std::to_string(::getpid()) + "-" + test_file_name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = std::make_unique<TestDatabase>(Backend::Postgres, dir_);
    if (!db_->unavailable().empty()) GTEST_SKIP() << db_->unavailable();
  }
  void TearDown() override {
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    db_.reset();
    fs::remove_all(dir_);
  }

  // Runs the server binary to its end with the given arguments and environment; one that is
  // still running after a minute (a server that should have refused to start) is killed.
  Finished run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    ++runs_;
    fs::path out = dir_ / ("out-" + std::to_string(runs_)), err = dir_ / ("err-" + std::to_string(runs_));
    pid_t pid = spawn(std::move(args), std::move(env), out, err);
    Finished r;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "still running after 60 s";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = file_text(out);
    r.err = file_text(err);
    return r;
  }

  pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, const fs::path& out, const fs::path& err) {
    args.insert(args.begin(), TAVRIN_MEMORY_SERVER_BIN);
    env.push_back("HOME=" + (dir_ / "home").string());
    env.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }

  // A new key made with the keys command; its id comes back in `id`.
  std::string add_key(const std::string& owner, const std::string& read, const std::string& write) {
    std::vector<std::string> args = {"keys", "add", "--owner", owner, "--db", db_->location()};
    if (!read.empty()) args.insert(args.end(), {"--read", read});
    if (!write.empty()) args.insert(args.end(), {"--write", write});
    Finished r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The key alone, once, on standard output.
    EXPECT_EQ(r.out.size(), 44u) << r.out;
    return r.out.substr(0, r.out.find('\n'));
  }

  struct Server {
    pid_t pid = -1;
    int port = 0;
  };
  // Starts a server on the test's database, with TAVRIN_MEMORY_DB naming it; waits for its port.
  Server start() {
    ++runs_;
    fs::path port_file = dir_ / ("port-" + std::to_string(runs_));
    Server s;
    s.pid = spawn({"--listen", "127.0.0.1:0", "--port-file", port_file.string()}, {"TAVRIN_MEMORY_DB=" + db_->location()},
                  "/dev/null", dir_ / ("server-" + std::to_string(runs_)));
    running_.push_back(s.pid);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string text = file_text(port_file);
      if (!text.empty() && text.back() == '\n') {
        s.port = std::stoi(text);
        return s;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "server did not start: " << file_text(dir_ / ("server-" + std::to_string(runs_)));
    return s;
  }
  int kill_server(const Server& s, int sig) {
    ::kill(s.pid, sig);
    int status = 0;
    ::waitpid(s.pid, &status, 0);
    running_.erase(std::remove(running_.begin(), running_.end(), s.pid), running_.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  struct Answer {
    int status = 0;
    std::string body;
    Json json() const { return Json::parse(body, nullptr, false); }
  };
  static Answer request(int port, const std::string& key, const std::string& method, const std::string& path,
                        const std::string& body = "") {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(20, 0);
    httplib::Headers h = {{"Api-Key", key}};
    httplib::Result r = method == "GET"      ? c.Get(path, h)
                        : method == "DELETE" ? c.Delete(path, h)
                                             : c.Post(path, h, body, "application/json");
    if (!r) return {0, {}};
    return {r->status, r->body};
  }

  fs::path dir_;
  std::unique_ptr<TestDatabase> db_;
  std::vector<pid_t> running_;
  int runs_ = 0;
};

const std::string lesson =
    R"({"items":[{"id":"lb","kind":"mistake","text":"terraform apply -auto-approve destroyed the load balancer; run terraform plan first"}]})";
const std::string planned = R"({"text":"Bash command=terraform apply -auto-approve","kind":"mistake"})";

// What one developer's agent records, the next one's finds through another server at once; it
// forgets it there, and the first server sees it gone. The graph and the keys command too.
TEST_F(PostgresServers, TwoServersOnOneDatabaseSeeEachOthersWritesAtOnce) {
  std::string key = add_key("alice", "*", "*");
  Server a = start(), b = start();
  ASSERT_GT(a.port, 0);
  ASSERT_GT(b.port, 0);

  ASSERT_EQ(request(a.port, key, "POST", "/v1/records/infra", lesson).status, 200);
  Answer found = request(b.port, key, "POST", "/v1/records/infra/query", planned);
  ASSERT_EQ(found.status, 200) << found.body;
  ASSERT_EQ(found.json()["records"].size(), 1u) << found.body;
  EXPECT_EQ(found.json()["records"][0]["id"], "lb");
  EXPECT_GE(found.json()["records"][0]["score"].get<double>(), 0.45);

  EXPECT_EQ(request(b.port, key, "DELETE", "/v1/records/infra/record?id=lb").status, 200);
  EXPECT_TRUE(request(a.port, key, "POST", "/v1/records/infra/query", planned).json()["records"].empty());
  EXPECT_EQ(request(a.port, key, "GET", "/v1/records/infra/record?id=lb").status, 404);
  EXPECT_EQ(request(a.port, key, "GET", "/v1/records/infra/stats").json()["recordCount"], 0);

  ASSERT_EQ(request(a.port, key, "POST", "/v1/hd/kg/infra_rules/facts", R"({"facts":[["terraform","requires","plan"]]})").status, 200);
  EXPECT_EQ(request(b.port, key, "POST", "/v1/hd/kg/infra_rules/context", R"({"question":"terraform apply"})").json()["context"],
            "terraform requires plan");

  // The audit names who wrote and who deleted what.
  auto store = open_store(db_->location());
  ASSERT_TRUE(store.ok()) << store.error;
  auto audit = audit_entries(*store.value, 10);
  ASSERT_TRUE(audit.ok()) << audit.error;
  std::vector<std::string> seen;
  for (const AuditEntry& e : audit.value) seen.push_back(e.owner + " " + e.action + " " + e.target + " " + e.record_ids.value_or(""));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].substr(0, 11), "local user ");  // who ran keys add
  EXPECT_NE(seen[0].find(" key_add alice [1]"), std::string::npos) << seen[0];
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.end()),
            (std::vector<std::string>{"alice write infra [\"lb\"]", "alice forget infra [\"lb\"]",
                                      "alice add_facts infra_rules "}));

  // The list never shows a key, only its first characters; a revoked key opens nothing, on any server.
  Finished list = run({"keys", "list", "--db", db_->location()});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out.find(key), std::string::npos);
  EXPECT_NE(list.out.find(key.substr(0, 7) + "..."), std::string::npos) << list.out;
  Finished revoked = run({"keys", "revoke", "1"}, {"TAVRIN_MEMORY_DB=" + db_->location()});
  EXPECT_EQ(revoked.status, 0) << revoked.err;
  // Server a took the key for a record write before and keeps it in mind for the next one; that
  // write's statement finds the key revoked and writes nothing.
  EXPECT_EQ(request(a.port, key, "POST", "/v1/records/infra", lesson).status, 401);
  EXPECT_EQ(request(a.port, key, "GET", "/v1/namespaces").status, 401);
  EXPECT_EQ(request(b.port, key, "GET", "/v1/namespaces").status, 401);
  EXPECT_EQ(request(b.port, key, "POST", "/v1/records/infra", lesson).status, 401);
  EXPECT_EQ(run({"keys", "revoke", "1", "--db", db_->location()}).status, 1);
  auto left = namespace_stats(*store.value, "infra", 0);
  ASSERT_TRUE(left.ok()) << left.error;
  EXPECT_EQ(left.value.record_count, 0);
  auto audited = audit_entries(*store.value, 10);
  ASSERT_TRUE(audited.ok()) << audited.error;
  EXPECT_EQ(audited.value.size(), 5u);  // the revocation added, no write

  // On PostgreSQL the keys are the database's only.
  Finished refused = run({"--db", db_->location(), "--listen", "127.0.0.1:0"},
                    {"TAVRIN_MEMORY_SERVER_KEYS=tv_TestKey0123456789abcdefghijklmnopqrstuv"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("keys add"), std::string::npos) << refused.err;
}

// A record with a lifetime, written through one server, is gone through another once it has
// expired, and a third server's purge removes it from the database and from the word counts that
// every score weighs. A day passes by moving the stored expiry a day back.
TEST_F(PostgresServers, ExpiryHoldsAcrossServers) {
  std::string key = add_key("alice", "*", "*");
  Server a = start(), b = start();
  ASSERT_GT(a.port, 0);
  ASSERT_GT(b.port, 0);
  ASSERT_EQ(request(a.port, key, "POST", "/v1/records/infra",
                    R"({"items":[{"id":"short","kind":"note","text":"temporary build cache note","ttlDays":1},)"
                    R"({"id":"forever","kind":"note","text":"permanent build cache note"}]})")
                .status,
            200);
  const std::string query = R"({"text":"build cache note"})";
  ASSERT_EQ(request(b.port, key, "POST", "/v1/records/infra/query", query).json()["records"].size(), 2u);
  ASSERT_EQ(request(b.port, key, "GET", "/v1/records/infra/record?id=short").status, 200);

  ASSERT_EQ(cluster_query(db_->location(), "UPDATE records SET expires_at = expires_at - 86400000 WHERE expires_at IS NOT NULL"), "");
  for (int port : {a.port, b.port}) {
    EXPECT_EQ(request(port, key, "GET", "/v1/records/infra/record?id=short").status, 404);
    Json found = request(port, key, "POST", "/v1/records/infra/query", query).json();
    ASSERT_EQ(found["records"].size(), 1u) << found.dump();
    EXPECT_EQ(found["records"][0]["id"], "forever");
    EXPECT_EQ(request(port, key, "GET", "/v1/records/infra/timeline").json()["records"].size(), 1u);
    EXPECT_EQ(request(port, key, "GET", "/v1/records/infra/stats").json()["recordCount"], 1);
  }

  // A new server purges at start; the expired row and its words leave the counts.
  Server c = start();
  ASSERT_GT(c.port, 0);
  std::string left;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    left = cluster_query(db_->location(), "SELECT string_agg(convert_from(id, 'UTF8'), ',') FROM records");
    if (left == "forever") break;
  }
  EXPECT_EQ(left, "forever");
  // A count is its row plus the changes not gathered into it yet.
  const std::string counts =
      "(SELECT word, records FROM word_counts UNION ALL SELECT w, d FROM word_count_changes, unnest(words, deltas) AS t (w, d)) c";
  EXPECT_EQ(cluster_query(db_->location(), "SELECT sum(records) FROM " + counts + " WHERE word = -1"), "1");
  EXPECT_EQ(cluster_query(db_->location(), "SELECT count(*) FROM (SELECT word FROM " + counts + " GROUP BY word HAVING sum(records) > 1) w"),
            "0");
}

// Writes fold their changes of counts every so often; the minute's upkeep folds what they left, so
// that reads stop adding it up once the writes stop, and the counts stay what they were.
TEST_F(PostgresServers, TheMinutesUpkeepFoldsTheChangesWritesLeft) {
  auto store = open_store(db_->location());
  ASSERT_TRUE(store.ok()) << store.error;
  for (int i = 0; i < 3; ++i) {
    std::vector<NewRecord> one = {{"r" + std::to_string(i), "note", "deploy the billing service", "[]", "{}", t0 + i,
                                   std::nullopt, ""}};
    ASSERT_TRUE(write_records(*store.value, "ns", one, t0).ok());
  }
  const std::string records_counted =
      "SELECT sum(records) FROM (SELECT word, records FROM word_counts UNION ALL "
      "SELECT w, d FROM word_count_changes, unnest(words, deltas) AS t (w, d)) c WHERE word = -1";
  EXPECT_EQ(cluster_query(db_->location(), "SELECT count(*) > 0 FROM word_count_changes"), "t");
  EXPECT_EQ(cluster_query(db_->location(), records_counted), "3");
  ASSERT_TRUE(purge_expired(*store.value, t0).ok());
  EXPECT_EQ(cluster_query(db_->location(), "SELECT count(*) FROM word_count_changes"), "0");
  EXPECT_EQ(cluster_query(db_->location(), records_counted), "3");
  auto found = ranked_records(*store.value, {"ns"}, "billing service", {}, 5, t0);
  ASSERT_TRUE(found.ok()) << found.error;
  EXPECT_EQ(found.value.size(), 3u);
}

// A search for the newest holders of a common word, or for the newest records whose trigger a
// popular call matches, goes back epoch by epoch (16 384 records each): across epochs without a
// holder, to the oldest epoch when the kind asked for is only there, and past the two newest
// epochs when their triggers hold the call's words without matching it. The sequence is moved on
// between the writes so that they land epochs apart.
TEST_F(PostgresServers, TheNewestHoldersAreFoundEpochByEpoch) {
  auto store = open_store(db_->location());
  ASSERT_TRUE(store.ok()) << store.error;
  constexpr std::int64_t t0 = 1'700'000'000'000;
  auto write = [&](int from, int to, const std::string& kind, const std::string& applies_to) {
    std::vector<NewRecord> records;
    for (int i = from; i < to; ++i)
      records.push_back({"r" + std::to_string(i), kind, "deploy terraform step" + std::to_string(i), "[]", "{}", t0 + i,
                         std::nullopt, applies_to});
    auto written = write_records(*store.value, "ns", records, t0);
    ASSERT_TRUE(written.ok()) << written.error;
  };
  auto jump_epochs = [&](int epochs) {
    ASSERT_EQ(cluster_query(db_->location(), "SELECT setval(pg_get_serial_sequence('records', 'seq'), "
                                             "(SELECT max(seq) FROM records) + " + std::to_string(epochs) + " * 16384) > 0"),
              "t");
  };
  auto ids = [&](const std::string& query, std::vector<std::string> kinds, std::size_t top) {
    std::vector<std::string> out;
    auto ranked = ranked_records(*store.value, {"ns"}, query, kinds, top, t0);
    EXPECT_TRUE(ranked.ok()) << ranked.error;
    for (const StoredRecord& r : ranked.value) out.push_back(r.id);
    return out;
  };
  write(0, 1, "mistake", R"([{"tool":"Bash","command":"terraform apply"}])");
  write(1, 1'200, "note", "");
  jump_epochs(3);
  write(1'200, 2'400, "note", "");
  jump_epochs(4);
  write(2'400, 2'500, "note", R"([{"tool":"Bash","command":"terraform apply -target=lb"}])");

  // 2 500 holders of every word: more than the candidate search reads.
  EXPECT_EQ(ids("deploy terraform", {}, 1), std::vector<std::string>{"r2499"});
  EXPECT_EQ(ids("deploy terraform", {"mistake"}, 3), std::vector<std::string>{"r0"});
  // The newest triggers have the call's keys and do not match it; the oldest does.
  auto apply = ids("Bash command=terraform apply -auto-approve", {}, 3);
  EXPECT_EQ(apply.empty() ? "" : apply[0], "r0");
  auto target = ids("Bash command=terraform apply -target=lb", {}, 3);
  EXPECT_EQ(target.empty() ? "" : target[0], "r2499");
}

// Triggers stored under keys of an earlier definition are keyed again by the migration that
// changed it, and found again.
TEST_F(PostgresServers, StoredTriggersAreKeyedAgainByTheirMigration) {
  constexpr std::int64_t t0 = 1'700'000'000'000;
  {
    auto store = open_store(db_->location());
    ASSERT_TRUE(store.ok()) << store.error;
    ASSERT_TRUE(write_records(*store.value, "ns", {{"m1", "mistake", "forced the apply", "[]", "{}", t0, std::nullopt,
                                                    R"([{"tool":"Bash","command":"terraform apply"}])"}},
                              t0)
                    .ok());
  }
  ASSERT_EQ(cluster_query(db_->location(), "UPDATE records SET trigger_keys = '{1,2}'; DELETE FROM schema_migrations WHERE version = 7"), "");
  auto store = open_store(db_->location());
  ASSERT_TRUE(store.ok()) << store.error;
  auto ranked = ranked_records(*store.value, {"ns"}, "Bash command=terraform apply -auto-approve", {"mistake"}, 3, t0);
  ASSERT_TRUE(ranked.ok()) << ranked.error;
  ASSERT_FALSE(ranked.value.empty());
  EXPECT_EQ(ranked.value[0].id, "m1");
  EXPECT_EQ(cluster_query(db_->location(), "SELECT count(*) FROM records WHERE trigger_keys = '{1,2}'"), "0");
}

// A server never opens a database that a newer server has migrated past what it knows: it says
// so and leaves the database as it found it, and so does the keys command.
TEST_F(PostgresServers, ADatabaseNewerThanTheServerIsRefusedUntouched) {
  std::string key = add_key("alice", "*", "*");
  ASSERT_EQ(cluster_query(db_->location(), "INSERT INTO schema_migrations (version, name) VALUES (99, 'from a newer server')"), "");
  const std::string fingerprint_sql =
      "SELECT (SELECT string_agg(table_name, ',' ORDER BY table_name) FROM information_schema.tables "
      "WHERE table_schema = current_schema()) || ' ' || (SELECT string_agg(version::text, ',' ORDER BY version) "
      "FROM schema_migrations) || ' ' || (SELECT count(*) FROM api_keys) || ' ' || (SELECT count(*) FROM audit)";
  const std::string before = cluster_query(db_->location(), fingerprint_sql);
  ASSERT_NE(before.find(" 1,2,3,4,5,6,7,99 1 1"), std::string::npos) << before;

  Finished served = run({"--db", db_->location(), "--listen", "127.0.0.1:0"});
  EXPECT_EQ(served.status, 2);
  EXPECT_NE(served.err.find("schema is at version 99, newer than this server's 7; upgrade tavrin-memory-server"),
            std::string::npos)
      << served.err;
  EXPECT_EQ(served.err.find("listening"), std::string::npos) << served.err;
  Finished keys = run({"keys", "add", "--owner", "bob", "--read", "*", "--write", "*", "--db", db_->location()});
  EXPECT_EQ(keys.status, 1);
  EXPECT_NE(keys.err.find("newer than this server's"), std::string::npos) << keys.err;
  EXPECT_EQ(keys.out, "");
  EXPECT_EQ(cluster_query(db_->location(), fingerprint_sql), before);
}

// A server killed in the middle of a load loses no write it acknowledged: the other server
// finds every one.
TEST_F(PostgresServers, AServerKilledMidWriteLosesNoAcknowledgedRecord) {
  std::string key = add_key("loader", "load", "load");
  Server a = start(), b = start();
  ASSERT_GT(a.port, 0);
  ASSERT_GT(b.port, 0);
  std::mutex mu;
  std::set<std::string> acked;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      httplib::Client c("127.0.0.1", a.port);
      c.set_keep_alive(true);
      for (int i = 0; !stop; ++i) {
        std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
        Json body = {{"items", {{{"id", id}, {"kind", "tool_call"}, {"text", "TOOL: Bash\nINPUT: make step" + std::to_string(i)}}}}};
        auto r = c.Post("/v1/records/load", {{"Api-Key", key}}, body.dump(), "application/json");
        if (!r) break;  // the server is gone
        if (r->status == 200) {
          std::lock_guard lock(mu);
          acked.insert(id);
        }
      }
    });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mu);
      if (acked.size() >= 300) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(kill_server(a, SIGKILL), 128 + SIGKILL);
  stop = true;
  for (auto& t : writers) t.join();
  ASSERT_GE(acked.size(), 100u);

  std::int64_t count = request(b.port, key, "GET", "/v1/records/load/stats").json()["recordCount"].get<std::int64_t>();
  EXPECT_GE(count, static_cast<std::int64_t>(acked.size()));
  EXPECT_LE(count, static_cast<std::int64_t>(acked.size()) + 4);  // at most one unanswered write per writer
  auto store = open_store(db_->location());
  ASSERT_TRUE(store.ok()) << store.error;
  auto all = recent_records(*store.value, "load", {}, 10'000'000, 0);
  ASSERT_TRUE(all.ok()) << all.error;
  std::set<std::string> stored;
  for (const StoredRecord& rec : all.value) stored.insert(rec.id);
  std::size_t missing = 0;
  for (const std::string& id : acked) missing += stored.count(id) ? 0 : 1;
  EXPECT_EQ(missing, 0u);
}

// Every way in, for a key that reads team-a and shared-*, and writes team-a: inside, answered;
// outside, 403 with one fixed message that names nothing stored.
TEST_F(PostgresServers, AKeyNeverReachesOutsideItsNamespaces) {
  std::string admin = add_key("admin", "*", "*");
  std::string key = add_key("alice", "team-a,shared-*", "team-a");
  Server s = start();
  ASSERT_GT(s.port, 0);
  const std::string secret_text = "the other team's private note";
  for (const char* ns : {"team-a", "team-b", "shared-docs"}) {
    std::string body = R"({"items":[{"id":"r1","kind":"mistake","text":")" + secret_text + " in " + ns + R"("}]})";
    ASSERT_EQ(request(s.port, admin, "POST", std::string("/v1/records/") + ns, body).status, 200);
    ASSERT_EQ(request(s.port, admin, "POST", std::string("/v1/hd/kg/") + ns + "-auto-kg/facts", R"({"facts":[["a","b","c"]]})").status, 200);
  }
  auto mcp = [](const std::string& tool, const Json& args) {
    return Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", args}}}}.dump();
  };
  struct Case {
    const char* what;
    std::string method, path, body;
    bool inside;
  };
  const std::string item = R"({"items":[{"id":"new","text":"x"}]})";
  const Case cases[] = {
      {"read a record", "GET", "/v1/records/team-a/record?id=r1", "", true},
      {"read a record", "GET", "/v1/records/team-b/record?id=r1", "", false},
      {"read a record", "GET", "/v1/records/team-b/record?id=missing", "", false},
      {"timeline", "GET", "/v1/records/shared-docs/timeline", "", true},
      {"timeline", "GET", "/v1/records/team-b/timeline", "", false},
      {"statistics", "GET", "/v1/records/team-b/stats", "", false},
      {"search", "POST", "/v1/records/team-a/query", R"({"text":"private note"})", true},
      {"search", "POST", "/v1/records/team-b/query", R"({"text":"private note"})", false},
      {"search, raw name", "POST", "/v1/records/org/team-b/query", R"({"text":"private note"})", false},
      {"recall", "POST", "/v1/agent/recall", R"({"query":"private note","namespaces":["team-a","shared-docs"]})", true},
      {"recall", "POST", "/v1/agent/recall", R"({"query":"private note","namespaces":["team-a","team-b"]})", false},
      {"write", "POST", "/v1/records/team-a", item, true},
      {"write to a readable namespace", "POST", "/v1/records/shared-docs", item, false},
      {"write", "POST", "/v1/records/team-b", item, false},
      {"forget", "DELETE", "/v1/records/team-b/record?id=r1", "", false},
      {"forget a namespace", "DELETE", "/v1/records/shared-docs", "", false},
      {"forget", "DELETE", "/v1/records/team-a/record?id=new", "", true},
      {"graph facts", "POST", "/v1/hd/kg/team-b-auto-kg/facts", R"({"facts":[["x","y","z"]]})", false},
      {"graph question", "POST", "/v1/hd/kg/team-b-auto-kg/context", R"({"question":"a"})", false},
      {"graph question", "POST", "/v1/hd/kg/shared-docs-auto-kg/context", R"({"question":"a"})", true},
      {"MCP search", "POST", "/mcp", mcp("memory_search", {{"namespace", "team-a"}, {"query", "private note"}}), true},
      {"MCP search", "POST", "/mcp", mcp("memory_search", {{"namespace", "team-b"}, {"query", "private note"}}), false},
      {"MCP timeline", "POST", "/mcp", mcp("memory_timeline", {{"namespace", "team-b"}}), false},
      {"MCP ingest", "POST", "/mcp", mcp("memory_records_ingest", {{"namespace", "shared-docs"}, {"items", Json::parse(item)["items"]}}), false},
      {"MCP ingest", "POST", "/mcp", mcp("memory_records_ingest", {{"namespace", "team-a"}, {"items", Json::parse(item)["items"]}}), true},
      {"MCP forget", "POST", "/mcp", mcp("memory_forget", {{"namespace", "team-b"}, {"id", "r1"}}), false},
      {"MCP graph facts", "POST", "/mcp", mcp("hd_kg_add_facts", {{"kg", "team-b_rules"}, {"facts", {{"x", "y", "z"}}}}), false},
      {"MCP graph question", "POST", "/mcp", mcp("hd_kg_query", {{"kg", "team-b-auto-kg"}, {"question", "a"}}), false},
      // A viewer session reads every namespace: a scoped key opens none.
      {"viewer login", "POST", "/v1/viewer/login", "{}", false},
  };
  for (const Case& c : cases) {
    Answer a = request(s.port, key, c.method, c.path, c.body);
    std::string where = std::string(c.what) + " " + c.method + " " + c.path;
    if (c.inside) {
      EXPECT_EQ(a.status, 200) << where << ": " << a.body;
      continue;
    }
    EXPECT_EQ(a.status, 403) << where << ": " << a.body;
    EXPECT_EQ(a.body.find("team-b"), std::string::npos) << where << ": " << a.body;
    EXPECT_EQ(a.body.find("private"), std::string::npos) << where << ": " << a.body;
    EXPECT_NE(a.body.find("this key may not use this namespace"), std::string::npos) << where << ": " << a.body;
  }
  EXPECT_EQ(request(s.port, admin, "POST", "/v1/viewer/login", "{}").status, 200);
  // Nothing outside was changed, and the list shows only what the key may read.
  EXPECT_EQ(request(s.port, admin, "GET", "/v1/records/team-b/record?id=r1").status, 200);
  EXPECT_EQ(request(s.port, admin, "GET", "/v1/records/shared-docs/stats").json()["recordCount"], 1);
  Json listed = request(s.port, key, "GET", "/v1/namespaces").json();
  std::vector<std::string> names;
  for (const Json& n : listed["namespaces"]) names.push_back(n["namespace"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"shared-docs", "team-a"}));
}

}  // namespace
}  // namespace tavrin::memory_server
