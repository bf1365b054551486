// The service's answers, driven in-process against a real SQLite store in a temporary directory.
#include "service.h"

#include "test_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <nlohmann/json.hpp>

namespace tavrin::memory_server {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t day = 86'400'000;

// On the backend the test names (ServiceTest: every backend in turn).
class ServiceTestBase : public ::testing::Test {
 protected:
  virtual Backend backend() const = 0;
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tavrin-ms-" + std::to_string(::getpid()) + "-" + test_file_name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    db_ = std::make_unique<TestDatabase>(backend(), dir_);
    if (!db_->unavailable().empty()) GTEST_SKIP() << db_->unavailable();
    reopen();
  }
  void TearDown() override {
    store_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  void reopen() {
    store_.reset();
    auto opened = open_store(db_->location());
    ASSERT_TRUE(opened.ok()) << opened.error;
    store_ = std::move(opened.value);
  }

  struct Answer {
    int status;
    Json body;
  };
  Answer call(const std::string& method, const std::string& target, const std::string& body = "",
              std::int64_t now = t0) {
    ServiceResponse r = handle_request(*store_, {method, target, body}, now);
    Json j = Json::parse(r.body, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.body;
    return {r.status, j};
  }
  Answer post(const std::string& target, const Json& body, std::int64_t now = t0) {
    return call("POST", target, body.dump(), now);
  }
  // Writes one record the way the hook does.
  void write(const std::string& encoded_ns, const std::string& id, const std::string& kind, const std::string& text,
             std::int64_t ts, std::optional<int> ttl_days = std::nullopt, std::int64_t now = t0) {
    Json item;
    item["id"] = id;
    item["kind"] = kind;
    item["text"] = text;
    item["tags"] = Json::array({"claude-code"});
    item["ts"] = ts;
    item["meta"] = Json::object();
    if (ttl_days) item["ttlDays"] = *ttl_days;
    Answer a = post("/v1/records/" + encoded_ns, {{"items", Json::array({item})}}, now);
    ASSERT_EQ(a.status, 200) << a.body.dump();
  }
  std::vector<std::string> ids(const Json& body) {
    std::vector<std::string> out;
    for (const Json& r : body["records"]) out.push_back(r["id"].get<std::string>());
    return out;
  }
  std::int64_t count(const std::string& encoded_ns, std::int64_t now = t0) {
    return call("GET", "/v1/records/" + encoded_ns + "/stats", "", now).body["recordCount"].get<std::int64_t>();
  }

  std::filesystem::path dir_;
  std::unique_ptr<TestDatabase> db_;
  StoreHandle store_;
};

class ServiceTest : public ServiceTestBase, public ::testing::WithParamInterface<Backend> {
 protected:
  Backend backend() const override { return GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Backends, ServiceTest, ::testing::ValuesIn(all_backends), backend_name);

// What concerns the SQLite file alone.
class SqliteServiceTest : public ServiceTestBase {
 protected:
  Backend backend() const override { return Backend::Sqlite; }
};

TEST_P(ServiceTest, RecordsComeBackAsWrittenNewestFirst) {
  Json item = Json::parse(R"({"id":"cc-1","kind":"tool_call","text":"TOOL: Bash\nINPUT: ls\nRESULT: a b",
    "tags":["claude-code","tool:Bash"],"ts":1700000000000,"meta":{"tool":"Bash","success":true,"z":[1,{"b":2,"a":1}]},
    "ttlDays":30,"extra":"dropped"})");
  ASSERT_EQ(post("/v1/records/team%2Fx", {{"items", Json::array({item})}}).status, 200);
  write("team%2Fx", "cc-2", "user_prompt", "USER PROMPT: hello", t0 + 5);
  write("team%2Fx", "cc-3", "user_prompt", "USER PROMPT: same time, later arrival", t0 + 5);

  Answer tl = call("GET", "/v1/records/team%2Fx/timeline?limit=10");
  ASSERT_EQ(tl.status, 200);
  EXPECT_EQ(ids(tl.body), (std::vector<std::string>{"cc-3", "cc-2", "cc-1"}));
  // Member order and values as written; unknown members are not kept.
  EXPECT_EQ(tl.body["records"][2].dump(),
            R"({"id":"cc-1","kind":"tool_call","text":"TOOL: Bash\nINPUT: ls\nRESULT: a b","tags":["claude-code","tool:Bash"],)"
            R"("ts":1700000000000,"meta":{"tool":"Bash","success":true,"z":[1,{"b":2,"a":1}]},"ttlDays":30})");

  EXPECT_EQ(ids(call("GET", "/v1/records/team%2Fx/timeline?limit=1").body), (std::vector<std::string>{"cc-3"}));
  EXPECT_TRUE(call("GET", "/v1/records/team%2Fx/timeline?limit=0").body["records"].empty());
  EXPECT_TRUE(call("GET", "/v1/records/other/timeline").body["records"].empty());
  // The raw form of the same namespace reaches the same records.
  EXPECT_EQ(ids(post("/v1/records/team/x/query", {{"topK", 1}}).body), (std::vector<std::string>{"cc-3"}));
}

TEST_P(ServiceTest, TimelineLimitIsCappedAt100) {
  Json items = Json::array();
  for (int i = 0; i < 150; ++i) {
    std::string id = "r";
    id += std::to_string(i);
    items.push_back({{"id", id}, {"kind", "note"}, {"text", "x"}, {"ts", t0 + i}});
  }
  ASSERT_EQ(post("/v1/records/ns", {{"items", items}}).status, 200);
  Answer tl = call("GET", "/v1/records/ns/timeline?limit=500");
  ASSERT_EQ(tl.body["records"].size(), 100u);
  EXPECT_EQ(tl.body["records"][0]["id"], "r149");
  EXPECT_EQ(post("/v1/records/ns/query", {{"topK", 1000000}}).body["records"].size(), 100u);
  EXPECT_EQ(post("/v1/agent/recall", {{"query", "x"}, {"namespace", "ns"}, {"top_k", 1000000}}).body["records"].size(), 100u);
}

TEST_P(ServiceTest, StatsCountLiveRecordsByKind) {
  Answer empty = call("GET", "/v1/records/ns/stats");
  EXPECT_EQ(empty.body.dump(), R"({"namespace":"ns","recordCount":0,"byKind":{},"oldestTs":null,"newestTs":null})");
  write("ns", "a", "tool_call", "one", t0 - 10);
  write("ns", "b", "tool_call", "two", t0 + 20);
  write("ns", "c", "mistake", "three", t0);
  write("ns", "d", "mistake", "short-lived", t0 - 50, 1);
  Answer st = call("GET", "/v1/records/ns/stats");
  EXPECT_EQ(st.body.dump(),
            R"({"namespace":"ns","recordCount":4,"byKind":{"mistake":2,"tool_call":2},"oldestTs":1699999999950,"newestTs":1700000000020})");
  // A day later the short-lived record no longer counts, before any purge.
  Answer later = call("GET", "/v1/records/ns/stats", "", t0 + day);
  EXPECT_EQ(later.body["recordCount"], 3);
  EXPECT_EQ(later.body["oldestTs"], t0 - 10);
}

TEST_P(ServiceTest, QueryRanksBySimilarityWithinKinds) {
  write("team%2Fx", "f1", "tool_failure", "TOOL FAILED: Bash\nINPUT: npm test\nERROR: exit code 1\nRESPONSE: 3 failed", t0);
  write("team%2Fx", "f2", "tool_failure", "TOOL FAILED: Bash\nINPUT: docker compose up\nERROR: port in use\nRESPONSE: ", t0 + 1);
  write("team%2Fx", "f3", "tool_failure", "TOOL FAILED: Bash\nINPUT: npm test -- --watch\nERROR: exit code 1\nRESPONSE: ", t0 + 2);
  write("team%2Fx", "m1", "mistake", "npm test was run before npm install", t0 + 3);
  write("team%2Fx", "c1", "tool_call", "TOOL: Bash\nINPUT: npm test\nRESULT: ok", t0 + 4);

  Answer q = post("/v1/records/team/x/query", {{"text", "Bash command=npm test"}, {"kind", {"tool_failure"}}, {"topK", 10}});
  ASSERT_EQ(q.status, 200);
  std::vector<std::string> got = ids(q.body);
  ASSERT_GE(got.size(), 2u);
  // Both failures of the same command, before the one of another command.
  EXPECT_EQ(std::set<std::string>(got.begin(), got.begin() + 2), (std::set<std::string>{"f1", "f3"}));
  EXPECT_GE(q.body["records"][1]["score"].get<double>(), 0.45);
  double previous = 1.0;
  for (const Json& r : q.body["records"]) {
    EXPECT_EQ(r["kind"], "tool_failure");
    double s = r["score"].get<double>();
    EXPECT_GE(s, 0.0);
    EXPECT_LE(s, previous);
    previous = s;
  }
  if (got.size() > 2) {
    EXPECT_LT(q.body["records"][2]["score"].get<double>(), 0.3);  // the docker failure
  }

  // Without text: newest first, no score.
  Answer recent = post("/v1/records/team/x/query", {{"kind", {"mistake", "tool_failure"}}, {"topK", 2}});
  EXPECT_EQ(ids(recent.body), (std::vector<std::string>{"m1", "f3"}));
  EXPECT_FALSE(recent.body["records"][0].contains("score"));
  // No kind list: every kind.
  EXPECT_EQ(ids(post("/v1/records/team/x/query", {{"topK", 1}}).body), (std::vector<std::string>{"c1"}));
}

TEST_P(ServiceTest, RankingFollowsWritesAfterTheIndexIsBuilt) {
  write("ns", "a", "mistake", "git push --force origin main overwrote history", t0);
  ASSERT_EQ(ids(post("/v1/records/ns/query", {{"text", "git push --force"}, {"kind", {"mistake"}}}).body),
            (std::vector<std::string>{"a"}));
  write("ns", "b", "mistake", "git push --force to main again", t0 + 1);
  write("ns", "a", "mistake", "replaced: nothing related", t0 + 2);  // same id replaces
  Answer q = post("/v1/records/ns/query", {{"text", "git push --force"}, {"kind", {"mistake"}}});
  EXPECT_EQ(ids(q.body), (std::vector<std::string>{"b"}));
  EXPECT_EQ(count("ns"), 2);
  // The same holds after a restart, when the index is built from the database.
  reopen();
  EXPECT_EQ(ids(post("/v1/records/ns/query", {{"text", "git push --force"}, {"kind", {"mistake"}}}).body),
            (std::vector<std::string>{"b"}));
}

TEST_P(ServiceTest, AgentRecallSearchesEveryKindAcrossNamespaces) {
  write("team-a", "a1", "fix", "npm ci fixed the lockfile mismatch RESOLVED-BY: npm ci", t0);
  write("team-b", "b1", "decision", "use npm ci in CI instead of npm install", t0 + 1);
  write("own", "o1", "tool_call", "TOOL: Bash\nINPUT: npm ci\nRESULT: added 200 packages", t0 + 2);
  write("own", "o2", "tool_call", "TOOL: Bash\nINPUT: ls\nRESULT: src", t0 + 3);

  Answer one = post("/v1/agent/recall", {{"query", "Bash command=npm ci"}, {"namespace", "own"}, {"top_k", 6}});
  ASSERT_EQ(one.status, 200);
  ASSERT_EQ(ids(one.body), (std::vector<std::string>{"o1", "o2"}));  // o2 shares only "bash"
  EXPECT_EQ(one.body["records"][0]["namespace"], "own");
  EXPECT_GE(one.body["records"][0]["score"].get<double>(), 0.45);
  EXPECT_LT(one.body["records"][1]["score"].get<double>(), 0.3);

  Answer many = post("/v1/agent/recall", {{"query", "Bash command=npm ci"}, {"namespaces", {"team-a", "team-b", "team-a", "own"}}, {"top_k", 6}});
  ASSERT_EQ(many.status, 200);
  std::vector<std::string> got = ids(many.body);
  EXPECT_EQ(got.size(), 4u);
  EXPECT_EQ(std::set<std::string>(got.begin(), got.begin() + 3), (std::set<std::string>{"a1", "b1", "o1"}));
  for (const Json& r : many.body["records"]) {
    EXPECT_TRUE(r.contains("score"));
    for (const char* m : {"kind", "text", "tags", "ts", "meta"}) EXPECT_TRUE(r.contains(m)) << m;
  }
  EXPECT_EQ(ids(post("/v1/agent/recall", {{"query", "npm ci"}, {"namespace", "own"}, {"top_k", 1}}).body).size(), 1u);
  EXPECT_TRUE(post("/v1/agent/recall", {{"query", "   "}, {"namespace", "own"}}).body["records"].empty());
}

TEST_P(ServiceTest, LifetimesExpireAndArePurged) {
  write("ns", "short", "note", "temporary build note", t0, 1);
  write("ns", "long", "note", "lasting build note", t0, 30);
  write("ns", "forever", "note", "permanent build note", t0);
  auto listed = [&](std::int64_t now) {
    return ids(call("GET", "/v1/records/ns/timeline?limit=10", "", now).body);
  };
  auto ranked = [&](std::int64_t now) {
    return post("/v1/records/ns/query", {{"text", "build note"}}, now).body["records"].size();
  };
  EXPECT_EQ(listed(t0 + day - 1).size(), 3u);
  EXPECT_EQ(ranked(t0 + day - 1), 3u);
  EXPECT_EQ(listed(t0 + day), (std::vector<std::string>{"forever", "long"}));
  EXPECT_EQ(ranked(t0 + day), 2u);

  auto purged = purge_expired(*store_, t0 + 31 * day);
  ASSERT_TRUE(purged.ok());
  EXPECT_EQ(purged.value, 2u);
  // Gone from the database itself, not only hidden.
  auto all = recent_records(*store_, "ns", {}, 100, 0);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all.value.size(), 1u);
  EXPECT_EQ(all.value[0].id, "forever");
  EXPECT_EQ(ranked(t0 + 31 * day), 1u);
}

TEST_P(ServiceTest, BadRequestsAreRefusedWholeWithJsonErrors) {
  std::string good = R"({"id":"ok","kind":"note","text":"fine"})";
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    int status;
  } cases[] = {
      {"POST", "/v1/records/ns", "{not json", 400},
      {"POST", "/v1/records/ns", "[]", 400},
      {"POST", "/v1/records/ns", R"({"items":{}})", 400},
      {"POST", "/v1/records/ns", R"({"items":[)" + good + R"(,{"kind":"note","text":5}]})", 400},
      {"POST", "/v1/records/ns", R"({"items":[)" + good + R"(,{"text":"t","tags":"x"}]})", 400},
      {"POST", "/v1/records/ns", R"({"items":[)" + good + R"(,{"text":"t","tags":[1]}]})", 400},
      {"POST", "/v1/records/ns", R"({"items":[)" + good + R"(,{"text":"t","meta":[]}]})", 400},
      {"POST", "/v1/records/ns", R"({"items":[)" + good + R"(,{"text":"t","ts":"now"}]})", 400},
      {"POST", "/v1/records/ns", R"({"items":[)" + good + R"(,{"text":"t","ts":1.5}]})", 400},
      {"POST", "/v1/records/ns", R"({"items":[)" + good + R"(,{"text":"t","ttlDays":0}]})", 400},
      {"POST", "/v1/records/ns", R"({"items":[)" + good + R"(,{"text":"t","ttlDays":"7"}]})", 400},
      {"POST", "/v1/records/ns", R"({"items":[)" + good + R"(,{"text":"t","id":""}]})", 400},
      {"POST", "/v1/records/ns", R"({"items":[)" + good + R"(,7]})", 400},
      {"POST", "/v1/records/ns", std::string(100, '[') + std::string(100, ']'), 400},
      {"POST", "/v1/records/ns", std::string(max_body_bytes + 1, ' '), 413},
      {"POST", "/v1/records/ns/query", R"({"topK":-1})", 400},
      {"POST", "/v1/records/ns/query", R"({"topK":"10"})", 400},
      {"POST", "/v1/records/ns/query", R"({"topK":2.5})", 400},
      {"POST", "/v1/records/ns/query", R"({"text":7})", 400},
      {"POST", "/v1/records/ns/query", R"({"kind":[1]})", 400},
      {"GET", "/v1/records/ns/timeline?limit=abc", "", 400},
      {"GET", "/v1/records/ns/timeline?limit=-1", "", 400},
      {"POST", "/v1/agent/recall", R"({"namespace":"ns"})", 400},
      {"POST", "/v1/agent/recall", R"({"query":"x"})", 400},
      {"POST", "/v1/agent/recall", R"({"query":"x","namespaces":"ns"})", 400},
      {"POST", "/v1/agent/recall", R"({"query":"x","namespaces":["ok","bad\u0000"]})", 400},
      {"POST", "/v1/agent/recall", R"({"query":"x","namespace":"ns","top_k":"6"})", 400},
      {"POST", "/v1/hd/kg/g/context", R"({"top_k":3})", 400},
      {"POST", "/v1/hd/kg/g/context", R"({"question":"q","format":"html"})", 400},
      {"POST", "/v1/hd/kg/g/facts", R"({"facts":[["a","b"]]})", 400},
      {"POST", "/v1/hd/kg/g/facts", R"({"facts":[["a","b","c"],["a"," ","c"]]})", 400},
      {"POST", "/v1/hd/kg/g/facts", R"({"facts":[["a","b","c"]],"idempotency_key":5})", 400},
      {"POST", "/v1/records/a%00b", good, 400},
      {"GET", "/v1/nothing", "", 404},
  };
  for (const Case& c : cases) {
    Answer a = call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << c.target << " " << c.body.substr(0, 120);
    EXPECT_TRUE(a.body.contains("error") && a.body["error"].is_string()) << a.body.dump();
  }
  EXPECT_EQ(count("ns"), 0);  // the good item of each refused batch was not stored
  EXPECT_EQ(post("/v1/hd/kg/g/context", {{"question", "a b c"}}).body["facts_used"].size(), 0u);
}

TEST_P(ServiceTest, WriteDefaultsAndDuplicateIdsInOneRequest) {
  Answer a = post("/v1/records/ns", Json::parse(R"({"items":[{"text":"bare"},{"id":"x","text":"first"},{"id":"x","text":"second"}]})"));
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body["written"], 3);
  Answer tl = call("GET", "/v1/records/ns/timeline?limit=10");
  ASSERT_EQ(tl.body["records"].size(), 2u);
  const Json& bare = tl.body["records"][1];
  EXPECT_EQ(bare["kind"], "note");
  EXPECT_EQ(bare["ts"], t0);
  EXPECT_EQ(bare["tags"], Json::array());
  EXPECT_EQ(bare["meta"], Json::object());
  EXPECT_EQ(bare["id"], a.body["ids"][0]);
  EXPECT_EQ(tl.body["records"][0]["text"], "second");
  EXPECT_EQ(post("/v1/records/ns/query", {{"text", "first second"}}).body["records"].size(), 1u);
}

TEST_P(ServiceTest, KnowledgeGraphAnswersFromMatchingFacts) {
  Json facts = Json::parse(R"([["git_push_force","overwrites","remote_history"],["alice","works_at","acme"],
                                ["alice","lives_in","toronto"],["bob","knows","alice"]])");
  Answer added = post("/v1/hd/kg/team/x_rules/facts", {{"facts", facts}, {"idempotency_key", "extract-1"}});
  ASSERT_EQ(added.status, 200);
  EXPECT_EQ(added.body["added"], 4);
  EXPECT_EQ(added.body["replayed"], false);
  // The same key again adds nothing, even with other facts; a fact already present is not doubled.
  Answer again = post("/v1/hd/kg/team/x_rules/facts", {{"facts", Json::parse(R"([["carol","knows","dave"]])")}, {"idempotency_key", "extract-1"}});
  EXPECT_EQ(again.body["added"], 0);
  EXPECT_EQ(again.body["replayed"], true);
  EXPECT_EQ(post("/v1/hd/kg/team/x_rules/facts", {{"facts", Json::parse(R"([["alice","works_at","acme"]])")}}).body["added"], 0);

  Answer ctx = post("/v1/hd/kg/team/x_rules/context", {{"question", "Bash command=git push --force origin main"}, {"top_k", 10}, {"format", "plain"}});
  ASSERT_EQ(ctx.status, 200);
  EXPECT_EQ(ctx.body.dump(),
            R"({"context":"git_push_force overwrites remote_history","facts_used":[["git_push_force","overwrites","remote_history"]]})");

  Answer alice = post("/v1/hd/kg/team/x_rules/context", {{"question", "Where does Alice live, and does Bob know her?"}, {"top_k", 2}, {"format", "plain"}});
  ASSERT_EQ(alice.body["facts_used"].size(), 2u);
  EXPECT_EQ(alice.body["facts_used"][0], Json::parse(R"(["bob","knows","alice"])"));  // both ends named

  Answer none = post("/v1/hd/kg/team/x_rules/context", {{"question", "Bash command=ls"}, {"top_k", 10}, {"format", "plain"}});
  EXPECT_EQ(none.body.dump(), R"({"context":"No facts in KG matched the question's entities","facts_used":[]})");
  Answer unknown = post("/v1/hd/kg/never/context", {{"question", "alice"}, {"top_k", 10}, {"format", "plain"}});
  EXPECT_EQ(unknown.body["facts_used"].size(), 0u);
  Answer triples = post("/v1/hd/kg/team/x_rules/context", {{"question", "acme"}, {"format", "triples"}});
  EXPECT_EQ(triples.body["context"], "(alice, works_at, acme)");
}

TEST_P(ServiceTest, NamespacesAreKeptApartByteForByte) {
  write("a_b", "2", "note", "underscore", t0);
  write("%E6%9D%B1%E4%BA%AC", "3", "note", "unicode", t0);
  write("B", "4", "note", "upper", t0);
  write("b", "5", "note", "lower", t0);
  EXPECT_EQ(count("a_b"), 1);
  EXPECT_EQ(count("%E6%9D%B1%E4%BA%AC"), 1);
  EXPECT_EQ(count("B"), 1);
  EXPECT_EQ(count("b"), 1);
}

// The hook writes `TAVRIN_AUTO_RECORD=team/myproj:30` to `myproj` and looks it up as `team/myproj`,
// in paths and in recall bodies; `a/b/c` writes `b/c` and looks up `a/b/c`.
TEST_P(ServiceTest, ALookupWithATeamReadsWhatTheHookWrites) {
  write("myproj", "f1", "tool_failure", "TOOL FAILED: Bash\nINPUT: cmake --build build\nERROR: exit code 2", t0);
  write("team%2Fmyproj", "i1", "intervention", "loop-break fired", t0 + 1);  // the guard's own writes
  write("b%2Fc", "n1", "note", "deep note", t0);
  EXPECT_EQ(count("myproj"), 2);
  EXPECT_EQ(count("team%2Fmyproj"), 2);
  EXPECT_EQ(ids(post("/v1/records/team/myproj/query", {{"text", "Bash command=cmake --build build"}, {"kind", "tool_failure"}}).body),
            (std::vector<std::string>{"f1"}));
  EXPECT_EQ(ids(post("/v1/agent/recall", {{"query", "cmake build"}, {"namespaces", {"team/myproj"}}}).body),
            (std::vector<std::string>{"f1"}));
  EXPECT_EQ(ids(post("/v1/records/a/b/c/query", {{"topK", 5}}).body), (std::vector<std::string>{"n1"}));
  EXPECT_EQ(ids(call("GET", "/v1/records/b%2Fc/timeline").body), (std::vector<std::string>{"n1"}));
}

TEST_P(ServiceTest, ForgettingRemovesARecordFromEveryAnswer) {
  write("p", "m1", "mistake", "rm -rf build deleted the generated sources; run make clean", t0);
  write("p", "m2", "mistake", "git push --force to main overwrote commits", t0 + 1);
  write("q", "m1", "mistake", "rm -rf build in the other project", t0);
  auto query = [&] { return ids(post("/v1/records/p/query", {{"text", "Bash command=rm -rf build"}}).body); };
  ASSERT_EQ(query(), (std::vector<std::string>{"m1"}));

  Answer shown = call("GET", "/v1/records/p/record?id=m1");
  ASSERT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body["record"]["text"], "rm -rf build deleted the generated sources; run make clean");
  EXPECT_EQ(shown.body["record"]["namespace"], "p");

  Answer forgot = call("DELETE", "/v1/records/p/record?id=m1");
  EXPECT_EQ(forgot.body.dump(), R"({"ok":true,"namespace":"p","id":"m1","deleted":1})");
  EXPECT_TRUE(query().empty());
  EXPECT_EQ(ids(call("GET", "/v1/records/p/timeline").body), (std::vector<std::string>{"m2"}));
  EXPECT_TRUE(ids(post("/v1/agent/recall", {{"query", "rm -rf build"}, {"namespace", "p"}}).body).empty());
  EXPECT_EQ(count("p"), 1);
  EXPECT_EQ(count("q"), 1);  // the same id elsewhere stays
  EXPECT_EQ(call("GET", "/v1/records/p/record?id=m1").status, 404);
  EXPECT_EQ(call("DELETE", "/v1/records/p/record?id=m1").status, 404);
  EXPECT_EQ(call("DELETE", "/v1/records/p/record").status, 400);

  // Gone from the word index too: a record written afterwards is ranked as in a fresh namespace,
  // and the index survives a restart without the forgotten record.
  reopen();
  EXPECT_TRUE(query().empty());

  Answer listed = call("GET", "/v1/namespaces");
  EXPECT_EQ(listed.body.dump(),
            R"({"namespaces":[{"namespace":"p","recordCount":1,"newestTs":1700000000001},)"
            R"({"namespace":"q","recordCount":1,"newestTs":1700000000000}]})");
  EXPECT_EQ(call("DELETE", "/v1/records/team%2Fp").body.dump(), R"({"ok":true,"namespace":"p","deleted":1})");
  EXPECT_TRUE(ids(post("/v1/records/p/query", {{"text", "git push --force"}}).body).empty());
  EXPECT_EQ(call("GET", "/v1/namespaces").body["namespaces"].size(), 1u);
  write("p", "m3", "mistake", "rm -rf build again", t0 + 2);
  EXPECT_EQ(query(), (std::vector<std::string>{"m3"}));
}

TEST_P(ServiceTest, TheTimelinePagesWithItsCursor) {
  Json items = Json::array();
  for (int i = 0; i < 5; ++i) items.push_back({{"id", "r" + std::to_string(i)}, {"text", "same time"}, {"ts", t0}});
  ASSERT_EQ(post("/v1/records/p", {{"items", items}}).status, 200);
  std::vector<std::string> seen;
  std::string target = "/v1/records/p/timeline?limit=2";
  for (int page = 0; page < 5; ++page) {
    Answer a = call("GET", target);
    for (const auto& id : ids(a.body)) seen.push_back(id);
    if (!a.body.contains("next")) break;
    target = "/v1/records/p/timeline?limit=2&before=" + a.body["next"].get<std::string>();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"r4", "r3", "r2", "r1", "r0"}));
  EXPECT_FALSE(call("GET", "/v1/records/p/timeline?limit=5").body.contains("next"));
  for (const char* bad : {"x", "1", ":1", "1:", "1:2x", "a:b"})
    EXPECT_EQ(call("GET", std::string("/v1/records/p/timeline?before=") + bad).status, 400) << bad;
}

TEST_P(ServiceTest, TriggersAreCheckedStoredReturnedAndMakeACertainMatch) {
  Json lesson = {{"id", "m1"},
                 {"kind", "mistake"},
                 {"text", "Dropping the users table to rebuild it lost every account on staging"},
                 {"applies_to", Json::parse(R"([{"tool":"Bash","command":"DROP TABLE users"}])")}};
  Json near = {{"id", "m2"}, {"kind", "mistake"}, {"text", "psql on staging needs the VPN; connect it first"}};
  ASSERT_EQ(post("/v1/records/p", {{"items", {lesson, near}}}).status, 200);

  // Returned as written, after meta; a record without triggers has no member.
  Answer timeline = call("GET", "/v1/records/p/timeline");
  for (const Json& r : timeline.body["records"]) {
    if (r["id"] == "m1") {
      EXPECT_EQ(r["applies_to"], lesson["applies_to"]);
    } else if (r["id"] == "m2") {
      EXPECT_FALSE(r.contains("applies_to"));
    }
  }

  // The trigger matches inside a quoted psql argument: score 1.0, first.
  Answer hit = post("/v1/records/p/query",
                    {{"text", "Bash command=psql -h staging-db -U app -c 'DROP TABLE users;' description=Drop the users table"},
                     {"kind", {"mistake"}}, {"topK", 3}});
  ASSERT_FALSE(hit.body["records"].empty());
  EXPECT_EQ(hit.body["records"][0]["id"], "m1");
  EXPECT_EQ(hit.body["records"][0]["score"], 1.0);
  // Another statement on the same table: the trigger does not match, and the word score is cut.
  Answer miss = post("/v1/records/p/query",
                     {{"text", "Bash command=psql -h staging-db -U app -c 'SELECT count(*) FROM users;' description=Count"},
                      {"kind", {"mistake"}}, {"topK", 3}});
  for (const Json& r : miss.body["records"]) {
    if (r["id"] == "m1") {
      EXPECT_LT(r["score"].get<double>(), 0.3);
    }
  }

  // After a restart the index is rebuilt with the triggers.
  reopen();
  hit = post("/v1/records/p/query", {{"text", "Bash command=sudo psql -c \"drop table users\""}, {"kind", "mistake"}});
  ASSERT_FALSE(hit.body["records"].empty());
  EXPECT_EQ(hit.body["records"][0]["score"], 1.0);

  // Malformed triggers are refused whole, with the reason, and nothing is written.
  struct Bad {
    const char* applies_to;
    const char* says;
  };
  constexpr Bad bad[] = {
      {R"("git push --force")", "items[0].applies_to must be an array of triggers"},
      {R"([{"tool":"Bash"}])", "items[0].applies_to[0] must have exactly one of command"},
      {R"([{"tool":"Bash","command":7}])", "items[0].applies_to[0] must be an object with a string tool"},
      {R"([{"tool":"Bash","command":"psql -c 'DROP TABLE users"}])", "never closed"},
      {R"([{"tool":"Edit","path":"**"}])", "would match every file"},
  };
  for (const Bad& b : bad) {
    Json item = {{"text", "x"}, {"kind", "mistake"}, {"applies_to", Json::parse(b.applies_to)}};
    Answer refused = post("/v1/records/q", {{"items", {item}}});
    EXPECT_EQ(refused.status, 400) << b.applies_to;
    EXPECT_NE(refused.body["error"].get<std::string>().find(b.says), std::string::npos) << refused.body.dump();
  }
  EXPECT_EQ(call("GET", "/v1/records/q/stats").body["recordCount"], 0);
}

// A database written before records had triggers opens with its records, and takes triggers.
TEST_F(SqliteServiceTest, ADatabaseFromBeforeTriggersGetsItsColumn) {
  store_.reset();
  std::filesystem::remove(dir_ / "memory.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "memory.db").c_str(), &db), SQLITE_OK);
  const char* old_schema =
      "CREATE TABLE records (seq INTEGER PRIMARY KEY AUTOINCREMENT, ns BLOB NOT NULL, id TEXT NOT NULL, "
      "kind TEXT NOT NULL, text TEXT NOT NULL, tags TEXT NOT NULL, meta TEXT NOT NULL, ts INTEGER NOT NULL, "
      "ttl_days INTEGER, expires_at INTEGER, UNIQUE (ns, id));"
      "INSERT INTO records (ns, id, kind, text, tags, meta, ts) VALUES "
      "(CAST('p' AS BLOB), 'old', 'mistake', 'rm -rf build deleted the generated sources', '[]', '{}', 1);";
  ASSERT_EQ(sqlite3_exec(db, old_schema, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  reopen();

  Json trigger = Json::parse(R"([{"tool":"Bash","command":"rm -rf build"}])");
  ASSERT_EQ(post("/v1/records/p", {{"items", {{{"id", "new"}, {"kind", "mistake"}, {"text", "x"}, {"applies_to", trigger}}}}}).status, 200);
  Answer hits = post("/v1/records/p/query", {{"text", "Bash command=rm -rf build"}, {"kind", "mistake"}});
  ASSERT_EQ(hits.body["records"].size(), 2u) << hits.body.dump();
  EXPECT_EQ(hits.body["records"][0]["id"], "new");
  EXPECT_EQ(hits.body["records"][0]["applies_to"], trigger);
  EXPECT_EQ(hits.body["records"][1]["id"], "old");
  EXPECT_FALSE(hits.body["records"][1].contains("applies_to"));
}

TEST_P(ServiceTest, HealthNamesTheService) {
  Answer h = call("GET", "/health");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.body["service"], "tavrin-memory-server");
}

}  // namespace
}  // namespace tavrin::memory_server
