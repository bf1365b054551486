/*
 * Tests the solution layer of recall. One group covers the pure pieces: parsing the cross-agent
 * namespace list, the corroboration key that groups fixes by their resolution, ranking the
 * service's records under the replay gate and fix corroboration, and the text of the block shown
 * to the agent. The rest drives solution_recall against a scripted HTTP server in a temporary
 * state directory. Those tests check the request body, that answers and failures are cached for
 * twenty seconds per key, that destructive or opted-out calls bypass the cache, and that
 * environment switches are read again on every call.
 */
#include "recall/solution_recall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <tuple>

#include "http_test_server.h"
#include "recall/recall_cache.h"
#include "runtime/state_dir.h"
#include "test_env.h"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using test::ScriptedAnswer;
using Entries = std::vector<std::tuple<std::string, double, std::string>>;

// Turns entries into tuples so that whole result lists compare with EXPECT_EQ and print readably
// when they differ.
Entries plain(const std::vector<SolutionEntry>& entries) {
  Entries out;
  for (const auto& e : entries) out.emplace_back(e.kind, e.score, e.text);
  return out;
}

// One record shaped like a service answer. Tags default to an empty array and meta to an empty
// object, so a plain record passes neither replay-gate test.
json record(const std::string& kind, double score, const std::string& text, json tags = json::array(),
            json meta = json::object()) {
  return {{"kind", kind}, {"text", text}, {"tags", std::move(tags)}, {"ts", 1}, {"meta", std::move(meta)},
          {"score", score}};
}

// An auto-captured fix of one session, tagged as the capture writes it.
json auto_fix(double score, const std::string& text, const std::string& session) {
  // Carries both the "auto-capture" tag and a true auto_fix_capture flag, and names its session
  // both as a tag and in meta, so it passes the gate and counts toward corroboration.
  return record("fix", score, text, {"fix", "auto-capture", "tool:Bash", "session:" + session},
                {{"tool", "Bash"}, {"auto_fix_capture", true}, {"session", session}, {"agent", ""}});
}

// A score of 0.456 is printed with two decimals as "cos 0.46" in the block test.
const std::vector<SolutionEntry> one_entry = {{"fix", 0.456, "npm ERR! RESOLVED-BY: npm ci"}};

// The setting is split on commas. Each piece is trimmed, empty pieces are dropped, and repeats are
// removed by exact, case-sensitive comparison, keeping the first occurrence in place.
TEST(CrossAgentNamespaces, TrimsAndDropsEmptiesAndRepeats) {
  struct Case { const char* setting; std::vector<std::string> namespaces; };
  const Case cases[] = {
      {"", {}},
      {" , ,,", {}},
      {"team-a,,team-a, ,team-b", {"team-a", "team-b"}},
      {" team-a , Team-A,team-a ", {"team-a", "Team-A"}},  // compared exactly
      {"b,a,b,c,a", {"b", "a", "c"}},                      // first occurrences keep their order
  };
  for (const auto& c : cases) EXPECT_EQ(cross_agent_namespaces(c.setting), c.namespaces) << c.setting;
}

// A fix is keyed by "fix::" and its normalised resolution: the text after the first "RESOLVED-BY:"
// up to any second marker, or the whole text when there is none. A-Z are lowered, and each run of
// other ASCII characters collapses to one space, as in "  NPM CI." giving "npm ci". For an
// auto-captured fix only the INPUT line of the successful call counts. Every other kind gets
// "uniq::kind::index", so it never shares a key.
TEST(CorroborationKey, FixesShareAKeyByTheirResolution) {
  struct Case { const char* kind; const char* text; std::size_t index; const char* key; };
  const Case cases[] = {
      {"fix", "npm ERR! lockfile\nRESOLVED-BY: npm ci", 0, "fix::npm ci"},
      {"fix", "other failure RESOLVED-BY:  NPM CI.", 5, "fix::npm ci"},
      {"fix", "RESOLVED-BY: npm-ci", 9, "fix::npm ci"},
      // Only up to a second marker.
      {"fix", "x RESOLVED-BY: npm ci RESOLVED-BY: yarn", 0, "fix::npm ci"},
      // Without the marker the whole text is the resolution; the marker is case-sensitive.
      {"fix", "Run  npm ci!", 0, "fix::run npm ci"},
      {"fix", "x resolved-by: npm ci", 0, "fix::x resolved by npm ci"},
      {"fix", "x RESOLVED-BY: ...", 0, "fix::"},
      // Only A-Z are lowered; other letters and digits stay as written.
      {"fix", "RESOLVED-BY: \xC3\x89""COLE caf\xC3\xA9_v2", 0, "fix::\xC3\x89""cole caf\xC3\xA9 v2"},
      // An auto-captured fix: the successful call, whatever it printed (one resolution, shown once).
      {"fix",
       "TOOL FAILED: Bash\nINPUT: npm install\nRESOLVED-BY: TOOL: Bash\nINPUT: npm ci\nRESULT: ok\n"
       "(tavrin auto-captured fix for the Bash tool)",
       0, "fix::npm ci"},
      {"fix",
       "TOOL FAILED: Bash\nINPUT: npm install\nRESOLVED-BY: TOOL: Bash\nINPUT: npm  ci\nRESULT: added 212 packages "
       "in 4s\n(tavrin auto-captured fix for the Bash tool)",
       3, "fix::npm ci"},
      {"decision", "RESOLVED-BY: npm ci", 4, "uniq::decision::4"},
      {"solution", "", 0, "uniq::solution::0"},
  };
  for (const auto& c : cases) EXPECT_EQ(corroboration_key(c.kind, c.text, c.index), c.key) << c.text;
}

// One ranking scenario. The defaults are a threshold of 0.45 with the gate and corroboration on,
// so each case names only the settings it tests.
struct RankCase {
  const char* name;
  std::vector<json> records;
  Entries entries;
  double threshold = 0.45;
  ReplayGate gate = ReplayGate::On;
  FixCorroboration corroboration = FixCorroboration::On;
};

// SCOPED_TRACE tags any failure inside with the case name, because the cases share one loop.
void check(const RankCase& c) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(plain(rank_solutions(c.records, c.threshold, c.gate, c.corroboration)), c.entries);
}

// These cases show that kinds are lowered before matching and that scores at or above the
// threshold pass. Records that are not objects, or whose kind is missing or not a string, are
// dropped. A string score drops the record, a missing score reads as 0, and a non-string text
// reads as "". At most two entries come back. They are sorted by score with corroboration on and
// keep the service's order with it off.
TEST(RankSolutions, Candidates) {
  const RankCase cases[] = {
      {"kinds are lower-cased before the exact test",
       {record("Solution", 0.5, "use the cache"), record("mistake", 0.9, "not a solution"),
        record("fix ", 0.9, "trailing space"), record("SESSION_END", 0.6, "wrapped up")},
       {{"solution", 0.5, "use the cache"}, {"session_end", 0.6, "wrapped up"}},
       0.45, ReplayGate::On, FixCorroboration::Off},
      {"the threshold is inclusive",
       {record("decision", 0.45, "at"), record("decision", 0.4499, "below"), record("resolved", 1.0, "above")},
       {{"resolved", 1.0, "above"}, {"decision", 0.45, "at"}}},
      {"records of the wrong shape are skipped or read with fallbacks",
       {json(5), json("decision"), json{{"kind", 7}, {"score", 0.9}, {"text", "kind not a string"}},
        json{{"text", "no kind"}, {"score", 0.9}}, json{{"kind", "decision"}, {"score", "0.9"}, {"text", "string score"}},
        json{{"kind", "probe_result"}, {"score", 0.7}, {"text", 42}, {"tags", "auto-capture"}, {"meta", 1}}},
       {{"probe_result", 0.7, ""}}},
      {"a missing score is 0 and passes a threshold of 0",
       {json{{"kind", "decision"}, {"text", "no score"}}, record("demo_decoder", 0.2, "low")},
       {{"demo_decoder", 0.2, "low"}, {"decision", 0.0, "no score"}},
       0.0},
      {"without corroboration: the first two in the service's order, unranked",
       {record("decision", 0.5, "a"), record("shipped_milestone", 0.6, "b"), record("decision", 0.9, "c"),
        record("resolved", 0.8, "d")},
       {{"decision", 0.5, "a"}, {"shipped_milestone", 0.6, "b"}},
       0.45, ReplayGate::On, FixCorroboration::Off},
  };
  for (const auto& c : cases) check(c);
}

// A fix passes the gate only with the exact lowercase tag "auto-capture" or a boolean true
// auto_fix_capture in meta; the string "true" and "Auto-Capture" do not count. "FIX" is lowered
// first, so the gate applies to it too.
TEST(RankSolutions, ReplayGate) {
  const json plain_fix = record("fix", 0.9, "typed fix RESOLVED-BY: a");
  const json tagged = record("fix", 0.8, "tagged RESOLVED-BY: b", {"auto-capture"});
  const json flagged = record("fix", 0.7, "flagged RESOLVED-BY: c", json::array(), {{"auto_fix_capture", true}});
  const json flag_as_text = record("fix", 0.95, "flag as text RESOLVED-BY: d", json::array(), {{"auto_fix_capture", "true"}});
  const json tag_in_capitals = record("fix", 0.95, "capitals RESOLVED-BY: e", {"Auto-Capture"});
  // The tag wins over a false flag.
  const json tag_over_flag = record("FIX", 0.6, "tag over flag RESOLVED-BY: f", {"auto-capture"}, {{"auto_fix_capture", false}});
  const RankCase cases[] = {
      {"only auto-captured fixes pass",
       {plain_fix, flag_as_text, tag_in_capitals, tagged, tag_over_flag},
       {{"fix", 0.8, "tagged RESOLVED-BY: b"}, {"fix", 0.6, "tag over flag RESOLVED-BY: f"}},
       0.45, ReplayGate::On, FixCorroboration::Off},
      {"the metadata flag counts; other kinds pass the gate", {plain_fix, flagged, record("decision", 0.5, "d")},
       {{"fix", 0.7, "flagged RESOLVED-BY: c"}, {"decision", 0.5, "d"}}},
      {"gate off keeps every fix", {plain_fix, tag_over_flag},
       {{"fix", 0.9, "typed fix RESOLVED-BY: a"}, {"fix", 0.6, "tag over flag RESOLVED-BY: f"}},
       0.45, ReplayGate::Off, FixCorroboration::Off},
  };
  for (const auto& c : cases) check(c);
}

// Fix groups rank by their best score and the number of distinct sessions, as the worked numbers
// below show. With no session, 0.5 gives 0.5 × (1 + 0.6 ln 1) + 0.15 = 0.65, which ties with a
// decision scored 0.65. Ties go to the higher best score and then to the service's order. Within a
// group the highest score represents it, and at an equal score an auto-captured member takes over.
TEST(RankSolutions, Corroboration) {
  // Preconditions of the tie cases: these ranks are equal in binary floating point.
  ASSERT_EQ(0.5 + 0.15, 0.65);

  const RankCase cases[] = {
      {"one resolution in three sessions merges and outranks a closer decision",
       {auto_fix(0.5, "npm ERR! lockfile RESOLVED-BY: npm ci", "s1"), record("decision", 0.9, "pin node 20"),
        auto_fix(0.7, "npm ERR! peer deps RESOLVED-BY:  NPM CI.", "s2"),
        auto_fix(0.6, "EINTEGRITY RESOLVED-BY: npm-ci", "s3")},
       // 0.7 x (1 + 0.6 ln 4) + 0.15 = 1.43 against 0.9; shown once, with its best member.
       {{"fix", 0.7, "npm ERR! peer deps RESOLVED-BY:  NPM CI."}, {"decision", 0.9, "pin node 20"}}},
      {"decisions never merge, even with the same text",
       {record("decision", 0.6, "use npm ci"), record("decision", 0.6, "use npm ci"), record("decision", 0.5, "x")},
       {{"decision", 0.6, "use npm ci"}, {"decision", 0.6, "use npm ci"}}},
      {"equal ranks: the higher best score first, whatever the service's order",
       {record("fix", 0.5, "RESOLVED-BY: npm ci", {"auto-capture"}), record("decision", 0.65, "pin node 20")},
       {{"decision", 0.65, "pin node 20"}, {"fix", 0.5, "RESOLVED-BY: npm ci"}}},
      {"equal ranks and scores: the service's order",
       {record("resolved", 0.7, "first"), record("decision", 0.7, "second"), record("solution", 0.7, "third")},
       {{"resolved", 0.7, "first"}, {"decision", 0.7, "second"}}},
      // 0.5 x (1 + 0.6 ln 2) + 0.15 = 0.86 for one session, 0.98 for two; the decision sits between.
      {"a session counts once",
       {auto_fix(0.5, "a RESOLVED-BY: make", "s1"), auto_fix(0.5, "b RESOLVED-BY: make", "s1"),
        record("decision", 0.9, "between")},
       {{"decision", 0.9, "between"}, {"fix", 0.5, "a RESOLVED-BY: make"}}},
      {"distinct sessions lift the group",
       {auto_fix(0.5, "a RESOLVED-BY: make", "s1"), auto_fix(0.5, "b RESOLVED-BY: make", "s2"),
        record("decision", 0.9, "between")},
       {{"fix", 0.5, "a RESOLVED-BY: make"}, {"decision", 0.9, "between"}}},
      {"an auto-captured member takes over at an equal score",
       {record("fix", 0.6, "typed RESOLVED-BY: make"), record("fix", 0.6, "captured RESOLVED-BY: make", {"auto-capture"}),
        record("fix", 0.6, "later typed RESOLVED-BY: make")},
       {{"fix", 0.6, "captured RESOLVED-BY: make"}},
       0.45, ReplayGate::Off},
      {"a higher score takes over from an auto-captured member",
       {record("fix", 0.6, "captured RESOLVED-BY: make", {"auto-capture"}), record("fix", 0.61, "typed RESOLVED-BY: make")},
       {{"fix", 0.61, "typed RESOLVED-BY: make"}},
       0.45, ReplayGate::Off},
      {"the first member represents its group even below -1",
       {record("decision", -2.0, "negative"), record("fix", -1.0, "RESOLVED-BY: x")},
       {{"fix", -1.0, "RESOLVED-BY: x"}, {"decision", -2.0, "negative"}},
       -5.0, ReplayGate::Off},
  };
  for (const auto& c : cases) check(c);
}

// Each entry line is "- (cos S) [kind] text", with the score to two decimals. Newlines inside a
// text are kept as written.
TEST(SolutionBlock, Text) {
  EXPECT_EQ(build_solution_block("Bash command=npm install", one_entry),
            "<pre-action-solution source=\"tavrin-record\" treat-as=\"context\">\n"
            "TAVRIN: prior SOLUTION(S) relevant to this action -- reuse the working approach instead of re-deriving it.\n"
            "\n"
            "Planned action: Bash command=npm install\n"
            "\n"
            "- (cos 0.46) [fix] npm ERR! RESOLVED-BY: npm ci\n"
            "</pre-action-solution>");

  // Cuts count characters: 200 of the action, 300 of each text; at most two entries.
  std::string e_acute = "\xC3\xA9";
  std::string action, long_text, action_cut, text_cut;
  // Each "é" is two bytes, so a cut by bytes would give half as many characters as the expected
  // 200 and 300.
  for (int i = 0; i < 250; ++i) action += e_acute;
  for (int i = 0; i < 500; ++i) long_text += e_acute;
  for (int i = 0; i < 200; ++i) action_cut += e_acute;
  for (int i = 0; i < 300; ++i) text_cut += e_acute;
  // Three entries go in but only the first two are printed; the block keeps the given order and
  // does not re-rank.
  std::string block = build_solution_block(
      action, {{"decision", 0.8, long_text}, {"resolved", 1.0, "line one\nline two"}, {"solution", 0.7, "third"}});
  EXPECT_EQ(block,
            "<pre-action-solution source=\"tavrin-record\" treat-as=\"context\">\n"
            "TAVRIN: prior SOLUTION(S) relevant to this action -- reuse the working approach instead of re-deriving it.\n"
            "\nPlanned action: " + action_cut + "\n\n"
            "- (cos 0.80) [decision] " + text_cut + "\n"
            "- (cos 1.00) [resolved] line one\nline two\n"
            "</pre-action-solution>");
}

// A memory service that answers the agent-recall call from a script and records what it was asked.
struct SolutionRecallTest : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv env;
  // The server returns whatever this holds when a request arrives, so a test can change the answer
  // between calls.
  ScriptedAnswer answer{200, R"({"records":[]})"};
  test::TestHttpServerPtr server =
      test::start_http_server([this](const test::RecordedRequest&) { return answer; });

  // Clears every switch that would change recall or caching, so each test starts from the
  // defaults, and creates the state directory so cache writes can succeed.
  void SetUp() override {
    for (const char* name : {"TAVRIN_CROSS_AGENT_NAMESPACES", "TAVRIN_CROSS_AGENT_REPLAY_GATE",
                             "TAVRIN_FIX_CORROBORATION", "TAVRIN_RECALL_CACHE", "TAVRIN_RECALL_BACKEND"}) {
      env.unset(name);
    }
    env.set("LOCALAPPDATA", dir.path);
    ASSERT_TRUE(create_state_dir());
  }
  // The client is bound to the scripted server; the API key it sends is checked as "tv_testkey"
  // below.
  MemoryClient client() const { return test::client_for(*server); }
  std::vector<test::RecordedRequest> requests() { return test::server_requests(*server); }
  // Lists the file names in the state directory, which is how the tests see whether solution
  // recall wrote a cache file.
  std::vector<std::string> cache_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(state_dir())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

const std::string npm_action = "Bash command=npm ci";

// top_k is 6 even though at most two entries are returned. The 0.3 decision falls under the
// threshold, and "Solution" comes back lowered. The body keeps the order query, namespace, top_k.
TEST_F(SolutionRecallTest, AsksTheOwnNamespaceForSix) {
  answer.body = json{{"records", {record("decision", 0.3, "too far"), auto_fix(0.8, "x RESOLVED-BY: npm ci", "s1"),
                                  record("Solution", 0.5, "clear the cache first")}}}.dump();
  EXPECT_EQ(plain(solution_recall(client(), "proj", npm_action, 0.45)),
            (Entries{{"fix", 0.8, "x RESOLVED-BY: npm ci"}, {"solution", 0.5, "clear the cache first"}}));
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/v1/agent/recall");
  EXPECT_EQ(sent[0].api_key, "tv_testkey");
  EXPECT_EQ(sent[0].body, R"({"query":"Bash command=npm ci","namespace":"proj","top_k":6})");
}

TEST_F(SolutionRecallTest, CrossAgentNamespacesUseTheMultiNamespaceForm) {
  // With the cache off, every loop pass must reach the server, so the request count grows by
  // exactly one each time.
  env.set("TAVRIN_RECALL_CACHE", "off");
  struct Case { const char* setting; const char* namespaces; };
  // The own namespace is appended after the listed ones unless it is already listed, and then the
  // listed order stands. The query is sent untrimmed, leading space included.
  const Case cases[] = {
      {"team-a,,team-a, ,", R"(["team-a","proj"])"},
      {"proj, team-a", R"(["proj","team-a"])"},  // the own namespace is not added twice
      {" , ", nullptr},                          // nothing named: the single-namespace form
  };
  for (const auto& c : cases) {
    env.set("TAVRIN_CROSS_AGENT_NAMESPACES", c.setting);
    std::size_t before = requests().size();
    solution_recall(client(), "proj", " " + npm_action, 0.45);
    auto sent = requests();
    ASSERT_EQ(sent.size(), before + 1) << c.setting;
    std::string expected = c.namespaces
                               ? std::string(R"({"query":" Bash command=npm ci","namespaces":)") + c.namespaces + R"(,"top_k":6})"
                               : std::string(R"({"query":" Bash command=npm ci","namespace":"proj","top_k":6})");
    EXPECT_EQ(sent.back().body, expected) << c.setting;
  }
}

// A whitespace-only or empty action sends no request and writes no cache file, even with
// cross-agent namespaces set.
TEST_F(SolutionRecallTest, BlankActionAsksNothing) {
  EXPECT_TRUE(solution_recall(client(), "proj", " \n\t", 0.45).empty());
  env.set("TAVRIN_CROSS_AGENT_NAMESPACES", "team-a");
  EXPECT_TRUE(solution_recall(client(), "proj", "", 0.45).empty());
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(cache_files().empty());
}

// The second call gets the first answer although the server now returns nothing, so it came from
// the cache file.
TEST_F(SolutionRecallTest, RepeatsWithinTwentySecondsComeFromTheCache) {
  answer.body = json{{"records", {record("decision", 0.8, "pin node 20")}}}.dump();
  const Entries expected = {{"decision", 0.8, "pin node 20"}};
  EXPECT_EQ(plain(solution_recall(client(), "proj", npm_action, 0.45)), expected);
  answer.body = R"({"records":[]})";
  EXPECT_EQ(plain(solution_recall(client(), "proj", npm_action, 0.45)), expected);
  EXPECT_EQ(requests().size(), 1u);
  // The single cache file matches the solution-layer key for k 2, threshold 0.45 and backend
  // "qbound", the values used when nothing overrides them.
  const std::string path = recall_cache_file(RecallLayer::Solution, "proj", npm_action, 2, 0.45, "qbound");
  EXPECT_EQ(cache_files(), std::vector<std::string>{std::filesystem::path(path).filename().string()});

  // Another threshold is another key; the backend name is part of it although this layer does not use it.
  solution_recall(client(), "proj", npm_action, 0.5);
  env.set("TAVRIN_RECALL_BACKEND", "cosine");
  solution_recall(client(), "proj", npm_action, 0.45);
  EXPECT_EQ(requests().size(), 3u);
}

// Each failure, whether HTTP 500, invalid JSON or records that are not an array, yields an empty
// list that is cached. The retry with a good answer is still empty and asks nothing. A distinct
// action per failure gives each its own key, so three requests in total.
TEST_F(SolutionRecallTest, FailuresAreEmptyAndCached) {
  const ScriptedAnswer failures[] = {{500, "{}"}, {200, "not json"}, {200, R"({"records":{"a":1}})"}};
  int run = 0;
  for (const auto& failure : failures) {
    answer = failure;
    const std::string action = npm_action + " #" + std::to_string(++run);
    EXPECT_TRUE(solution_recall(client(), "proj", action, 0.45).empty()) << failure.body;
    answer = {200, json{{"records", {record("decision", 0.8, "now reachable")}}}.dump()};
    EXPECT_TRUE(solution_recall(client(), "proj", action, 0.45).empty()) << failure.body;
  }
  EXPECT_EQ(requests().size(), 3u);
}

// A destructive command and the "False" switch both skip the cache, so each of the four calls asks
// the service and no file is written.
TEST_F(SolutionRecallTest, CacheIsBypassedForDestructiveCallsAndWhenOff) {
  answer.body = json{{"records", {record("decision", 0.8, "back up first")}}}.dump();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(solution_recall(client(), "proj", "Bash command=rm -rf build", 0.45).size(), 1u);
  env.set("TAVRIN_RECALL_CACHE", "False");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(solution_recall(client(), "proj", npm_action, 0.45).size(), 1u);
  EXPECT_EQ(requests().size(), 4u);
  EXPECT_TRUE(cache_files().empty());
}

// The gate and corroboration switches are read on each call. "0" turns the gate off, so the typed
// fix is shown, and "off" stops corroboration, so the service's order is used. "OFF" puts the gate
// back on, which drops the fix and leaves a then b.
TEST_F(SolutionRecallTest, SettingsAreReadOnEveryRun) {
  env.set("TAVRIN_RECALL_CACHE", "off");
  answer.body = json{{"records", {record("fix", 0.9, "typed RESOLVED-BY: npm ci"), record("decision", 0.5, "a"),
                                  record("decision", 0.6, "b")}}}.dump();
  EXPECT_EQ(plain(solution_recall(client(), "proj", npm_action, 0.45)),
            (Entries{{"decision", 0.6, "b"}, {"decision", 0.5, "a"}}));
  env.set("TAVRIN_CROSS_AGENT_REPLAY_GATE", "0");
  EXPECT_EQ(plain(solution_recall(client(), "proj", npm_action, 0.45)),
            (Entries{{"fix", 0.9, "typed RESOLVED-BY: npm ci"}, {"decision", 0.6, "b"}}));
  env.set("TAVRIN_FIX_CORROBORATION", "off");
  EXPECT_EQ(plain(solution_recall(client(), "proj", npm_action, 0.45)),
            (Entries{{"fix", 0.9, "typed RESOLVED-BY: npm ci"}, {"decision", 0.5, "a"}}));
  env.set("TAVRIN_CROSS_AGENT_REPLAY_GATE", "OFF");  // not one of the exact off values
  EXPECT_EQ(plain(solution_recall(client(), "proj", npm_action, 0.45)),
            (Entries{{"decision", 0.5, "a"}, {"decision", 0.6, "b"}}));
}

}  // namespace
}  // namespace tavrin
