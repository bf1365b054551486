#include "context/session_start.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "context/recall_block.h"
#include "memory/client.h"
#include "runtime/text.h"
#include "http_test_server.h"
#include "test_env.h"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using test::RecordedRequest;
using test::ScriptedAnswer;

// ---- value ticker ----------------------------------------------------------------------------

TEST(ValueTicker, ThousandsSeparators) {
  struct Case { std::int64_t n; const char* text; };
  const Case cases[] = {{0, "0"},           {7, "7"},           {999, "999"},
                        {1000, "1,000"},    {12345, "12,345"},  {100000, "100,000"},
                        {1234567, "1,234,567"}, {-1234, "-1,234"}, {-999, "-999"}, {INT64_MAX, "9,223,372,036,854,775,807"}};
  for (const auto& c : cases) EXPECT_EQ(group_thousands(c.n), c.text) << c.n;
}

TEST(ValueTicker, DayCount) {
  struct Case { std::int64_t oldest; std::int64_t newest; std::int64_t days; };
  const Case cases[] = {
      {1'000, 1'000 + 86'399'999, 0},
      {1'000, 1'000 + 86'400'000, 1},
      {1'700'000'000'000, 1'700'000'000'000 + 3 * 86'400'000 + 5, 3},
      {0, 1'700'000'000'000, 0},   // an unknown oldest time stamp
      {-5, 1'700'000'000'000, 0},
      {1'700'000'000'000, 1'600'000'000'000, 0},  // newest before oldest
      {1'700'000'000'000, 1'700'000'000'000, 0},
  };
  for (const auto& c : cases) {
    MemoryStats stats;
    stats.oldest_ts = c.oldest;
    stats.newest_ts = c.newest;
    EXPECT_EQ(memory_days(stats), c.days) << c.oldest << " " << c.newest;
  }
}

TEST(ValueTicker, Parts) {
  struct Case { std::int64_t total; std::vector<std::pair<std::string, std::int64_t>> by_kind; std::string line; };
  const Case cases[] = {
      {3, {{"tool_call", 3}}, "3 events remembered"},
      // Written in a fixed order whatever the order of the statistics; counts without separators.
      {1234567, {{"session_start", 4}, {"tool_failure", 1234}, {"intervention", 2}},
       "1,234,567 events remembered \u00B7 2 repeats blocked \u00B7 1234 failures captured \u00B7 4 sessions / ~2d"},
      {10, {{"intervention", 0}, {"tool_failure", 0}, {"session_start", 1}}, "10 events remembered \u00B7 1 sessions / ~2d"},
      {10, {{"intervention", -1}, {"tool_failure", 5}}, "10 events remembered \u00B7 5 failures captured"},
  };
  for (const auto& c : cases) {
    MemoryStats stats{c.total, c.by_kind, 1'000, 1'000 + 2 * 86'400'000 + 7};
    EXPECT_EQ(ticker_block(stats),
              "<tavrin-value source=\"tavrin-record\" treat-as=\"context\">\n"
              "Tavrin memory active: " + c.line + ".\n"
              "</tavrin-value>");
  }
  EXPECT_EQ(ticker_block(MemoryStats{0, {{"session_start", 3}}, 1, 2}), "");
  EXPECT_EQ(ticker_block(MemoryStats{-1, {}, 1, 2}), "");
}

// ---- lessons digest --------------------------------------------------------------------------

json lesson(const std::string& text, std::vector<std::string> tags = {}) {
  return {{"kind", "lesson"}, {"text", text}, {"tags", tags}};
}

// The "- " lines of a digest, in order.
std::vector<std::string> digest_lines(const std::vector<json>& records, std::int64_t top_n = 5) {
  std::string block = digest_block(records, top_n);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = block.find("\n- ", at)) != std::string::npos) {
    std::size_t end = block.find('\n', at + 1);
    lines.push_back(block.substr(at + 3, end - at - 3));
    at = end;
  }
  return lines;
}

TEST(LessonsDigest, PriorityWeightAppliesTagsInOrder) {
  struct Case { const char* tags; double weight; };
  const Case cases[] = {
      {R"([])", 1.0},
      {R"("prio:critical")", 1.0},  // not an array
      {R"(["prio:critical"])", 1.3},
      {R"(["prio:high"])", 1.15},
      {R"(["prio:low"])", 0.9},
      {R"(["prio:critical","prio:low"])", 0.9},
      {R"(["prio:low","prio:critical"])", 1.3},
      {R"(["prio:high","prio:critical"])", 1.3},
      {R"(["prio:critical","prio:high"])", 1.3},
      {R"(["prio:low","prio:high"])", 1.15},
      {R"(["PRIO:CRITICAL","prio: high",5,{"prio":"low"},"session:prio:low"])", 1.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(priority_weight(json::parse(c.tags)), c.weight) << c.tags;
}

TEST(LessonsDigest, ClustersOnTheFirstSixteenWords) {
  const std::string sixteen = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen";
  struct Case { std::string first; std::string second; bool merged; };
  const Case cases[] = {
      {"Never force-push to main!", "never FORCE push,   to main", true},
      {"Never force-push to main", "Never force-push to mainline", false},
      {sixteen + " sixteen seventeen", sixteen + " sixteen SEVENTEEN-b and more", true},
      {sixteen + " sixteen", sixteen + " sixteen-b", true},  // the 17th word is "b"
      {sixteen + " sixteen", sixteen + " other", false},
      {"!!!", "--- ...", true},  // both without letters or digits: the empty key
      {"caf\xC3\xA9", "CAF\xC3\x89", false},  // only A-Z are folded
  };
  for (const auto& c : cases) {
    auto clusters = cluster_lessons({lesson(c.first, {"session:a"}), lesson(c.second, {"session:b"})});
    ASSERT_EQ(clusters.size(), c.merged ? 1u : 2u) << c.first << " | " << c.second;
    EXPECT_EQ(clusters[0].text, c.first);  // the earlier text represents the group
    EXPECT_EQ(clusters[0].first_index, 0u);
    if (c.merged) {
      EXPECT_EQ(clusters[0].sessions, (std::set<std::string>{"a", "b"}));
    }
  }
}

TEST(LessonsDigest, ClusterFields) {
  auto clusters = cluster_lessons({
      lesson("Alpha lesson", {"x", "session:s1", "session:s2"}),  // only the first session tag counts
      json{{"kind", "mistake"}, {"text", 42}, {"tags", "session:s9"}},
      lesson("alpha LESSON.", {"prio:low", "session:s1"}),
      lesson("Alpha lesson", {"prio:high", "session:"}),
      json("not an object"),
  });
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0].key, "alpha lesson");
  EXPECT_EQ(clusters[0].text, "Alpha lesson");
  EXPECT_EQ(clusters[0].sessions, (std::set<std::string>{"s1", ""}));
  EXPECT_DOUBLE_EQ(clusters[0].weight, 1.15);
  EXPECT_EQ(clusters[0].first_index, 0u);
  // A text that is not a string is the empty text, and so is a record that is not an object.
  EXPECT_EQ(clusters[1].key, "");
  EXPECT_EQ(clusters[1].text, "");
  EXPECT_TRUE(clusters[1].sessions.empty());
  EXPECT_DOUBLE_EQ(clusters[1].weight, 1.0);
  EXPECT_EQ(clusters[1].first_index, 1u);
}

TEST(LessonsDigest, Scores) {
  const double once = 1 + 0.5 * std::log(2.0);
  const double thrice = 1 + 0.5 * std::log(4.0);
  EXPECT_NEAR(once, 1.3466, 1e-4);
  EXPECT_NEAR(thrice, 1.6931, 1e-4);
  EXPECT_DOUBLE_EQ(lesson_score(LessonCluster{"k", "t", {}, 1.0, 0}), once);  // no session counts as one
  EXPECT_DOUBLE_EQ(lesson_score(LessonCluster{"k", "t", {"a"}, 1.0, 0}), once);
  EXPECT_DOUBLE_EQ(lesson_score(LessonCluster{"k", "t", {"a", "b", "c"}, 1.0, 0}), thrice);
  EXPECT_DOUBLE_EQ(lesson_score(LessonCluster{"k", "t", {"a"}, 1.3, 0}), 1.3 * once);
}

TEST(LessonsDigest, Ranking) {
  struct Case { const char* name; std::vector<json> records; std::vector<std::string> shown; };
  const Case cases[] = {
      {"three sessions outrank one",
       {lesson("Seen once", {"session:s1"}), lesson("Seen thrice", {"session:s1"}), lesson("seen thrice", {"session:s2"}),
        lesson("SEEN THRICE", {"session:s3"})},
       {"Seen thrice", "Seen once"}},
      {"critical once outranks unmarked thrice",
       {lesson("Unmarked", {"session:s1"}), lesson("Unmarked", {"session:s2"}), lesson("Unmarked", {"session:s3"}),
        lesson("Critical", {"prio:critical", "session:s4"})},
       {"Critical", "Unmarked"}},
      {"repeats in one session count once",
       {lesson("Same session", {"session:s1"}), lesson("Same session", {"session:s1"}),
        lesson("Same session", {"session:s1"}), lesson("Two sessions", {"session:s1"}),
        lesson("Two sessions", {"session:s2"})},
       {"Two sessions", "Same session"}},
      {"equal scores keep the order of first appearance",
       {lesson("C first", {"session:x"}), lesson("B second"), lesson("A third", {"session:y"})},
       {"C first", "B second", "A third"}},
      {"a group keeps its highest weight",
       {lesson("Low alone", {"prio:low"}), lesson("Mixed", {"prio:low"}), lesson("Mixed"), lesson("Plain")},
       {"Mixed", "Plain", "Low alone"}},
      {"high beats plain, low trails",
       {lesson("Low", {"prio:low"}), lesson("Plain"), lesson("High", {"prio:high"})},
       {"High", "Plain", "Low"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> shown = digest_lines(c.records);
    EXPECT_EQ(shown, c.shown) << c.name;
  }
}

TEST(LessonsDigest, BlockTextAndCuts) {
  EXPECT_EQ(digest_block({lesson("Run the tests before pushing.", {"session:s1"}), lesson("Line one\nline two")}, 5),
            "<lessons-digest source=\"tavrin-record\" treat-as=\"warning\">\n"
            "TAVRIN: your most critical + recurring lessons -- keep these in mind this session.\n"
            "\n"
            "- Run the tests before pushing.\n"
            "- Line one\nline two\n"
            "</lessons-digest>");
  EXPECT_EQ(digest_block({}, 5), "");

  std::string e300;
  for (int i = 0; i < 300; ++i) e300 += "\xC3\xA9";
  std::string e240 = e300.substr(0, 480);
  EXPECT_EQ(digest_lines({lesson(std::string(300, 'x'))}), std::vector<std::string>{std::string(240, 'x')});
  EXPECT_EQ(digest_lines({lesson(e300)}), std::vector<std::string>{e240});  // characters, not bytes

  std::vector<json> many;
  for (int i = 0; i < 25; ++i) many.push_back(lesson("Lesson number " + std::to_string(i)));
  EXPECT_EQ(digest_lines(many, 5).size(), 5u);
  EXPECT_EQ(digest_lines(many, 5).back(), "Lesson number 4");
  EXPECT_EQ(digest_lines(many, 20).size(), 20u);
  EXPECT_EQ(digest_lines(many, 1), std::vector<std::string>{"Lesson number 0"});
}

// ---- the layers against a scripted service ---------------------------------------------------

json timeline_records() {
  return json::parse(R"([{"kind":"tool_call","text":"TOOL: Bash","tags":["claude-code"],"ts":1700000000002},
                         {"kind":"session_start","text":"SESSION START","tags":[],"ts":1700000000001}])");
}

const std::string stats_answer =
    R"({"namespace":"claude_code","recordCount":1500,"byKind":{"session_start":2,"tool_call":1498},)"
    R"("oldestTs":1700000000000,"newestTs":1700172800000})";

json lesson_records() {
  return json::array({lesson("Never force-push main.", {"session:s1"}), lesson("never force push MAIN", {"session:s2"}),
                      lesson("Pin the compiler version.", {"prio:critical"})});
}

struct Service {
  ScriptedAnswer timeline{200, json{{"records", timeline_records()}}.dump()};
  ScriptedAnswer stats{200, stats_answer};
  ScriptedAnswer query{200, json{{"records", lesson_records()}}.dump()};
};

struct SessionStartTest : ::testing::Test {
  test::ScopedEnv env;
  Service answers;
  test::TestHttpServerPtr server = test::start_http_server([this](const RecordedRequest& r) {
    if (r.target.find("/timeline") != std::string::npos) return answers.timeline;
    if (r.target.ends_with("/stats")) return answers.stats;
    if (r.target.ends_with("/query")) return answers.query;
    return ScriptedAnswer{404, "{}"};
  });
  HookEvent event = json{{"hook_event_name", "SessionStart"}};

  void SetUp() override {
    for (const char* name : {"TAVRIN_AUTO_RECALL", "TAVRIN_VALUE_TICKER", "TAVRIN_LESSONS_DIGEST",
                             "TAVRIN_LESSONS_DIGEST_TOPN", "TAVRIN_NATIVE_DEBUG"}) {
      env.unset(name);
    }
  }

  TakeoverContext context(const std::string& ns = "claude_code") {
    return TakeoverContext{test::client_for(*server), ns, std::nullopt, event,
                           "SessionStart"};
  }

  std::vector<RecordedRequest> requests() { return test::server_requests(*server); }
};

const std::string expected_ticker =
    "<tavrin-value source=\"tavrin-record\" treat-as=\"context\">\n"
    "Tavrin memory active: 1,500 events remembered \u00B7 2 sessions / ~2d.\n"
    "</tavrin-value>";

const std::string expected_digest =
    "<lessons-digest source=\"tavrin-record\" treat-as=\"warning\">\n"
    "TAVRIN: your most critical + recurring lessons -- keep these in mind this session.\n"
    "\n"
    "- Pin the compiler version.\n"
    "- Never force-push main.\n"
    "</lessons-digest>";

TEST_F(SessionStartTest, BootRecallAsksTheTimelineForAtMost100Records) {
  struct Case { const char* setting; const char* target; };
  const Case cases[] = {
      // Room for a resumed session's own records, which are left out after the answer.
      {"5", "/v1/records/team%2Fx/timeline?limit=25"},
      {"100", "/v1/records/team%2Fx/timeline?limit=100"},
      {"500", "/v1/records/team%2Fx/timeline?limit=100"},
  };
  for (const auto& c : cases) {
    server = test::start_http_server([this](const RecordedRequest&) { return answers.timeline; });
    env.set("TAVRIN_AUTO_RECALL", c.setting);
    auto records = timeline_records();
    EXPECT_EQ(boot_recall(context("team/x")), build_recall_block({records[0], records[1]}));
    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u) << c.setting;
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, c.target);
    EXPECT_EQ(sent[0].api_key, "tv_testkey");
  }
}

TEST_F(SessionStartTest, BootRecallOffUnlessAPositiveNumber) {
  for (const char* setting : {"<unset>", "0", "-3", "on", " 5", "5 ", "", "2.5"}) {
    if (std::string(setting) == "<unset>") env.unset("TAVRIN_AUTO_RECALL");
    else env.set("TAVRIN_AUTO_RECALL", setting);
    EXPECT_EQ(boot_recall(context()), "") << setting;
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(SessionStartTest, EmptyOrFailedAnswersGiveNoBlock) {
  env.set("TAVRIN_AUTO_RECALL", "5");
  const ScriptedAnswer failures[] = {
      {200, R"({"records":[]})"}, {200, "{}"}, {200, R"({"records":{}})"}, {500, json{{"records", timeline_records()}}.dump()},
      {200, "not json"}};
  for (const auto& failure : failures) {
    answers = Service{failure, failure, failure};
    std::string out;
    session_start_context(context(), out);
    EXPECT_EQ(out, "") << failure.status << " " << failure.body;
  }
  // Statistics that say nothing is remembered show no ticker.
  answers = Service{};
  answers.stats = {200, R"({"recordCount":0,"byKind":{"session_start":3}})"};
  EXPECT_EQ(value_ticker(context()), "");
}

TEST_F(SessionStartTest, TickerFromTheStatistics) {
  EXPECT_EQ(value_ticker(context("team/x")), expected_ticker);
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/v1/records/team%2Fx/stats");
}

TEST_F(SessionStartTest, DigestQueriesTheRawNamespaceForMistakesAndLessons) {
  EXPECT_EQ(lessons_digest(context("team/x")), expected_digest);
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/v1/records/team%2Fx/query");
  EXPECT_EQ(sent[0].content_type, "application/json");
  EXPECT_EQ(sent[0].body, R"({"kind":["mistake","lesson"],"topK":100})");
  EXPECT_EQ(lessons_digest(context("")), "");
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(SessionStartTest, DigestLengthSetting) {
  json many = json::array();
  for (int i = 0; i < 25; ++i) many.push_back(lesson("Lesson number " + std::to_string(i)));
  answers.query = {200, json{{"records", many}}.dump()};
  struct Case { const char* setting; std::size_t shown; };
  const Case cases[] = {{"<unset>", 5}, {"0", 5}, {"21", 5}, {"-1", 5}, {"x", 5}, {"", 5}, {" 3", 5},
                        {"1", 1},       {"3", 3}, {"20", 20}};
  for (const auto& c : cases) {
    if (std::string(c.setting) == "<unset>") env.unset("TAVRIN_LESSONS_DIGEST_TOPN");
    else env.set("TAVRIN_LESSONS_DIGEST_TOPN", c.setting);
    std::string block = lessons_digest(context());
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = block.find("\n- Lesson number ", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, c.shown) << c.setting;
  }
}

TEST_F(SessionStartTest, Switches) {
  struct Case { const char* variable; const char* value; bool on; };
  const Case cases[] = {
      {"TAVRIN_VALUE_TICKER", "<unset>", true}, {"TAVRIN_VALUE_TICKER", "", false},
      {"TAVRIN_VALUE_TICKER", "0", false},      {"TAVRIN_VALUE_TICKER", "off", false},
      {"TAVRIN_VALUE_TICKER", "False", false},  {"TAVRIN_VALUE_TICKER", "FALSE", true},
      {"TAVRIN_VALUE_TICKER", " 0", true},
      {"TAVRIN_LESSONS_DIGEST", "<unset>", true}, {"TAVRIN_LESSONS_DIGEST", "", true},
      {"TAVRIN_LESSONS_DIGEST", "0", false},      {"TAVRIN_LESSONS_DIGEST", "false", false},
      {"TAVRIN_LESSONS_DIGEST", "False", false},  {"TAVRIN_LESSONS_DIGEST", "OFF", true},
  };
  for (const auto& c : cases) {
    server = test::start_http_server([this](const RecordedRequest& r) {
      return r.target.ends_with("/stats") ? answers.stats : answers.query;
    });
    if (std::string(c.value) == "<unset>") env.unset(c.variable);
    else env.set(c.variable, c.value);
    bool ticker = std::string(c.variable) == "TAVRIN_VALUE_TICKER";
    std::string block = ticker ? value_ticker(context()) : lessons_digest(context());
    EXPECT_EQ(block, c.on ? (ticker ? expected_ticker : expected_digest) : "") << c.variable << "=" << c.value;
    EXPECT_EQ(requests().size(), c.on ? 1u : 0u) << c.variable << "=" << c.value;
    env.unset(c.variable);
  }
}

std::string answer(const std::string& context) {
  std::string out;
  write_context_answer(out, "SessionStart", context);
  return out;
}

TEST_F(SessionStartTest, AnswersInFixedOrderEvenWhenTheFirstIsSlowest) {
  env.set("TAVRIN_AUTO_RECALL", "2");
  answers.timeline.delay_ms = 600;
  std::string out;
  session_start_context(context(), out);
  auto records = timeline_records();
  EXPECT_EQ(out, answer(build_recall_block({records[0], records[1]}) + "\n\n" + expected_ticker + "\n\n" + expected_digest));
  EXPECT_EQ(out.find("{\"hookSpecificOutput\": {\"hookEventName\": \"SessionStart\", \"additionalContext\": "
                     "\"<recalled-context "),
            0u);
  EXPECT_EQ(requests().size(), 3u);
}

TEST_F(SessionStartTest, AFailingLayerLeavesTheOthers) {
  env.set("TAVRIN_AUTO_RECALL", "2");
  auto records = timeline_records();
  const std::string recall = build_recall_block({records[0], records[1]});
  struct Case { const char* failing; std::string out; };
  const Case cases[] = {
      {"timeline", answer(expected_ticker + "\n\n" + expected_digest)},
      {"stats", answer(recall + "\n\n" + expected_digest)},
      {"query", answer(recall + "\n\n" + expected_ticker)},
  };
  for (const auto& c : cases) {
    answers = Service{};
    std::string failing = c.failing;
    (failing == "timeline" ? answers.timeline : failing == "stats" ? answers.stats : answers.query) =
        ScriptedAnswer{500, R"({"error":"boom"})"};
    std::string out;
    session_start_context(context(), out);
    EXPECT_EQ(out, c.out) << c.failing;
  }
  // A refused connection is the same as an error status: nothing, and no exception.
  server.reset();
  std::string out;
  session_start_context(TakeoverContext{MemoryClient{"http://127.0.0.1:" + std::to_string(test::refused_port()), "k"},
                                        "claude_code", std::nullopt, event, "SessionStart"},
                        out);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace tavrin
