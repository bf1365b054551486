#include "guard/failure_history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>

#include "guard/intervention.h"
#include "http_test_server.h"
#include "runtime/clock.h"
#include "runtime/process_state.h"
#include "runtime/state_dir.h"
#include "test_env.h"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using test::ScriptedAnswer;

constexpr std::int64_t minute = 60'000;

json rec(const char* kind, std::int64_t ts) { return json{{"kind", kind}, {"ts", ts}}; }

// ---- Summary of a timeline -------------------------------------------------------------------

TEST(FailureHistorySummary, Timelines) {
  const std::int64_t now = 1'700'000'000'000;
  const std::int64_t t = now - minute;          // well inside the 30-minute window
  const std::int64_t old = now - 31 * minute;   // outside it
  std::vector<json> ten_failures(10, rec("tool_failure", t));
  struct Case {
    const char* name;
    std::vector<json> records;
    std::uint32_t streak;
    bool recent;
    std::uint32_t r5n, r5d;
  };
  const Case cases[] = {
      {"other kinds are passed over",
       {rec("tool_failure", t), rec("tool_failure", t), rec("user_prompt", t), rec("tool_failure", t),
        rec("tool_call", t)},
       3, true, 3, 4},
      {"six failures", std::vector<json>(6, rec("tool_failure", t)), 6, true, 5, 5},
      {"the streak stops at 8", ten_failures, 8, true, 5, 5},
      {"an old failure at the head", {rec("tool_failure", old), rec("tool_call", old)}, 0, false, 0, 0},
      {"an old failure ends the streak",
       {rec("tool_failure", t), rec("tool_failure", old), rec("tool_failure", t)}, 1, true, 2, 2},
      {"a success ends the streak", {rec("tool_call", t), rec("tool_failure", t)}, 0, true, 1, 2},
      {"no tool events", {rec("user_prompt", t), rec("intervention", t)}, 0, false, 0, 0},
      {"empty timeline", {}, 0, false, 0, 0},
      {"roll5 takes the five most recent tool events",
       {rec("tool_call", t), rec("tool_failure", t), rec("user_prompt", t), rec("tool_call", t),
        rec("tool_call", t), rec("tool_call", t), rec("tool_failure", t), rec("tool_failure", t)},
       0, true, 1, 5},
      {"exactly 30 minutes old still counts", {rec("tool_failure", now - 30 * minute)}, 1, true, 1, 1},
      {"mistyped fields: no kind, ts as text or float read as 0",
       {json(42), json{{"kind", 7}, {"ts", t}}, json{{"kind", "tool_failure"}, {"ts", "recent"}},
        json{{"kind", "tool_failure"}, {"ts", static_cast<double>(t)}}, rec("tool_failure", t)},
       0, true, 1, 1},
  };
  for (const auto& c : cases) {
    FailureSummary s = summarize_timeline(c.records, now);
    EXPECT_EQ(s.streak, c.streak) << c.name;
    EXPECT_EQ(s.recent_failure, c.recent) << c.name;
    EXPECT_EQ(s.roll5_failures, c.r5n) << c.name;
    EXPECT_EQ(s.roll5_events, c.r5d) << c.name;
    EXPECT_DOUBLE_EQ(s.roll5, c.r5d ? double(c.r5n) / c.r5d : 0.0) << c.name;
  }
}

// ---- Cache file ------------------------------------------------------------------------------

TEST(FailureHistoryCache, TextFollowsTheTemplate) {
  FailureSummary s{3, true, 0.75, 3, 4};
  EXPECT_EQ(failure_cache_text(s, 1'700'000'000'123), R"({"ts":1700000000123,"n":3,"f":true,"r5n":3,"r5d":4})");
  EXPECT_EQ(failure_cache_text(FailureSummary{}, 0), R"({"ts":0,"n":0,"f":false,"r5n":0,"r5d":0})");
}

TEST(FailureHistoryCache, Reading) {
  const std::int64_t now = 1'700'000'010'000;
  struct Case {
    const char* text;
    bool fresh;
    std::uint32_t streak;
    bool recent;
    double roll5;
  };
  const Case cases[] = {
      {R"({"ts":1700000002001,"n":3,"f":true,"r5n":3,"r5d":4})", true, 3, true, 0.75},  // 7 999 ms old
      {R"({"ts":1700000002000,"n":3,"f":true,"r5n":3,"r5d":4})", false, 0, false, 0},   // 8 000 ms old
      {R"({"ts":1700000099000,"n":1,"f":false,"r5n":1,"r5d":5})", true, 1, false, 0.2}, // ahead of now
      {R"({"ts":1700000009000,"n":2,"f":true,"r5n":0,"r5d":0})", true, 2, true, 0},     // no division by 0
      {R"({"ts":1700000009000,"n":-2,"f":"yes","r5n":1.0,"r5d":2})", true, 0, false, 0},
      {R"({"ts":1700000009000,"n":99999999999,"f":true})", true, 0, true, 0},
      {R"({"ts":1700000009000.0,"n":2,"f":true,"r5n":1,"r5d":2})", false, 0, false, 0},  // float ts
      {R"({"ts":"1700000009000","n":2})", false, 0, false, 0},
      {R"({"n":2,"f":true})", false, 0, false, 0},
      {R"({"ts":-9223372036854775808,"n":2})", false, 0, false, 0},
      {R"({"ts":1700000009000,"n":2,"f":tr)", false, 0, false, 0},  // torn write
      {R"([1700000009000,2,true])", false, 0, false, 0},
      {"", false, 0, false, 0},
  };
  for (const auto& c : cases) {
    auto s = parse_failure_cache(c.text, now);
    ASSERT_EQ(s.has_value(), c.fresh) << c.text;
    if (!s) continue;
    EXPECT_EQ(s->streak, c.streak) << c.text;
    EXPECT_EQ(s->recent_failure, c.recent) << c.text;
    EXPECT_DOUBLE_EQ(s->roll5, c.roll5) << c.text;
  }
}

// ---- The failure-summary layer against a service ---------------------------------------------

struct FailureHistoryLayer : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv env;
  std::string cache = dir.path + "/tavrin-record/failsum-edcff189.json";  // namespace "team/x"

  void SetUp() override {
    clear_network_error();
    env.set("LOCALAPPDATA", dir.path);
    ASSERT_TRUE(create_state_dir());
  }
  void TearDown() override { clear_network_error(); }
};

TEST_F(FailureHistoryLayer, FetchesOnceThenAnswersFromTheCache) {
  std::int64_t t = now_ms() - minute;
  std::string timeline = json{{"records", {rec("tool_failure", t), rec("tool_failure", t), rec("tool_call", t)}}}.dump();
  auto server = test::start_http_server([&](const auto&) { return ScriptedAnswer{200, timeline}; });
  MemoryClient client = test::client_for(*server);

  FailureSummary first = failure_summary(client, "team/x");
  EXPECT_EQ(first.streak, 2u);
  EXPECT_TRUE(first.recent_failure);
  EXPECT_DOUBLE_EQ(first.roll5, 2.0 / 3);
  auto requests = test::server_requests(*server);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/records/team%2Fx/timeline?limit=30");
  auto text = test::read_file(cache);
  ASSERT_TRUE(text);
  EXPECT_TRUE(std::regex_match(*text, std::regex(R"(\{"ts":[0-9]{13},"n":2,"f":true,"r5n":2,"r5d":3\})"))) << *text;

  FailureSummary second = failure_summary(client, "team/x");
  EXPECT_EQ(test::server_requests(*server).size(), 1u);
  EXPECT_EQ(second.streak, 2u);
  EXPECT_DOUBLE_EQ(second.roll5, 2.0 / 3);

  // Stale or torn: recomputed and rewritten.
  for (std::string stale : {json{{"ts", now_ms() - 8'000}, {"n", 7}}.dump(), std::string(R"({"ts":)")}) {
    test::write_file(cache, stale);
    EXPECT_EQ(failure_summary(client, "team/x").streak, 2u);
    EXPECT_NE(test::read_file(cache), stale);
  }
  EXPECT_EQ(test::server_requests(*server).size(), 3u);
}

TEST_F(FailureHistoryLayer, UnreachableServiceGivesACachedAllClear) {
  MemoryClient refused{"http://127.0.0.1:" + std::to_string(test::refused_port()), "k"};
  FailureSummary s = failure_summary(refused, "team/x");
  EXPECT_EQ(s.streak, 0u);
  EXPECT_FALSE(s.recent_failure);
  auto text = test::read_file(cache);
  ASSERT_TRUE(text);
  EXPECT_TRUE(std::regex_match(*text, std::regex(R"(\{"ts":[0-9]+,"n":0,"f":false,"r5n":0,"r5d":0\})"))) << *text;
}

TEST_F(FailureHistoryLayer, MissingStateDirectoryOnlyLosesTheCache) {
  env.set("LOCALAPPDATA", dir.path + "/absent");
  std::string timeline = json{{"records", {rec("tool_failure", now_ms())}}}.dump();
  auto server = test::start_http_server([&](const auto&) { return ScriptedAnswer{200, timeline}; });
  MemoryClient client{test::server_base_url(*server), "k"};
  EXPECT_EQ(failure_summary(client, "team/x").streak, 1u);
  EXPECT_EQ(failure_summary(client, "team/x").streak, 1u);
  EXPECT_EQ(test::server_requests(*server).size(), 2u);
}

// ---- Loop-break ------------------------------------------------------------------------------

const FailureSummary recent_failure{1, true, 1.0, 1, 1};

// The requests once every intervention write has ended: the writes run on threads of their own.
struct LoopBreakTest : ::testing::Test {
  test::ScopedEnv env;
  std::string query_answer = R"({"records":[]})";
  test::TestHttpServerPtr server = test::start_http_server([this](const test::RecordedRequest& r) {
    if (r.target.ends_with("/query")) return ScriptedAnswer{200, query_answer};
    return ScriptedAnswer{200, "{\"ok\":true}"};
  });
  MemoryClient client = test::client_for(*server);
  std::vector<std::string> blocks;

  void SetUp() override {
    clear_pending_deny();
    clear_network_error();
    for (const char* name : {"TAVRIN_LOOP_DETECT", "TAVRIN_STALL_DETECT", "TAVRIN_RECORD_INTERVENTIONS",
                             "TAVRIN_NATIVE_DEBUG"}) env.unset(name);
  }
  void TearDown() override {
    clear_pending_deny();
    clear_network_error();
  }

  // n similar, recent failures of Bash.
  void answer_with(int n) {
    json records = json::array();
    for (int i = 0; i < n; ++i) {
      records.push_back({{"kind", "tool_failure"}, {"ts", now_ms() - minute}, {"score", 0.5},
                         {"tags", {"claude-code", "tool:Bash"}}});
    }
    query_answer = json{{"records", records}}.dump();
  }

  // The record texts of the interventions written so far.
  std::vector<std::string> interventions() {
    EXPECT_TRUE(wait_for_interventions(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    std::vector<std::string> texts;
    for (const auto& r : test::server_requests(*server)) {
      if (!r.target.ends_with("/query")) texts.push_back(json::parse(r.body)["items"][0]["text"].get<std::string>());
    }
    return texts;
  }
};

TEST_F(LoopBreakTest, WarnsFromThreeDeniesFromFive) {
  const std::string action = "Bash command=make test";
  struct Case { int n; bool block; const char* subtype; bool deny; };
  const Case cases[] = {{2, false, nullptr, false},
                        {3, true, "loop_break_warn", false},
                        {4, true, "loop_break_warn", false},
                        {5, true, "loop_break_deny", true},
                        {9, true, "loop_break_deny", true}};
  for (const auto& c : cases) {
    answer_with(c.n);
    blocks.clear();
    clear_pending_deny();
    std::size_t before = interventions().size();
    EXPECT_EQ(loop_break_check(action, "Bash", recent_failure, client, "ns", blocks), c.block) << c.n;
    EXPECT_EQ(blocks.size(), c.block ? 1u : 0u) << c.n;
    auto written = interventions();
    if (c.subtype) {
      ASSERT_EQ(written.size(), before + 1) << c.n;
      EXPECT_EQ(written.back(), std::string("INTERVENTION ") + c.subtype + ": " + std::to_string(c.n) +
                                    " recent similar failures: " + action) << c.n;
    } else {
      EXPECT_EQ(written.size(), before) << c.n;
    }
    if (c.deny) {
      EXPECT_EQ(pending_deny(), "TAVRIN loop-break: this action has failed " + std::to_string(c.n) +
                                    " times in 30 minutes -- you are stuck in a loop. Do NOT retry the same "
                                    "approach; step back and change strategy.") << c.n;
    } else {
      EXPECT_FALSE(pending_deny()) << c.n;
    }
  }
}

TEST_F(LoopBreakTest, BlockQueryAndDebugLine) {
  env.set("TAVRIN_NATIVE_DEBUG", "1");
  answer_with(5);
  // 205 characters: the block shows 200, the intervention 120, the query all of them.
  std::string action = "Bash command=" + std::string(192, 'y');
  testing::internal::CaptureStderr();
  ASSERT_TRUE(loop_break_check(action, "Bash", recent_failure, client, "team/x", blocks));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[tavrin-native] loop-detect: 5 recent similar failures -> DENY\n");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0],
            "<loop-break source=\"tavrin-record\" treat-as=\"warning\">\n"
            "TAVRIN: you have attempted this action 5 times in the last 30 minutes and it keeps FAILING. "
            "Stop repeating it -- the same approach will not work. Step back and change strategy before "
            "trying again.\n"
            "Action: " + action.substr(0, 200) + "\n"
            "</loop-break>");
  auto requests = test::requests_after_writes(*server);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/records/team%2Fx/query");
  EXPECT_EQ(requests[0].body, R"({"text":")" + action + R"(","kind":["tool_failure"],"topK":10})");
  EXPECT_EQ(interventions(), std::vector<std::string>{
                                 "INTERVENTION loop_break_deny: 5 recent similar failures: " + action.substr(0, 120)});

  env.set("TAVRIN_NATIVE_DEBUG", "0");
  answer_with(3);
  testing::internal::CaptureStderr();
  loop_break_check(action, "Bash", recent_failure, client, "team/x", blocks);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(LoopBreakTest, WhichRecordsCount) {
  const std::int64_t t = now_ms() - minute;
  auto with = [&](json score, json ts, json tags) {
    json r = {{"kind", "tool_failure"}, {"ts", ts}};
    if (!score.is_null()) r["score"] = score;
    if (!tags.is_null()) r["tags"] = tags;
    return r;
  };
  const json bash = json::array({"tool:Bash"});
  struct Case { const char* name; json odd; const char* tool; bool counted; };
  const Case cases[] = {
      {"score at the floor", with(0.45, t, bash), "Bash", true},
      {"score as an integer", with(1, t, bash), "Bash", true},
      {"score below the floor", with(0.44, t, bash), "Bash", false},
      {"score as text", with("0.9", t, bash), "Bash", false},
      {"no score", with(nullptr, t, bash), "Bash", false},
      {"older than 30 minutes", with(0.9, now_ms() - 31 * minute, bash), "Bash", false},
      {"ts as text", with(0.9, std::to_string(t), bash), "Bash", false},
      {"another tool", with(0.9, t, json::array({"tool:Edit"})), "Bash", false},
      {"tag differs in case", with(0.9, t, json::array({"tool:bash"})), "Bash", false},
      {"no tags", with(0.9, t, nullptr), "Bash", false},
      {"tags not an array", with(0.9, t, "tool:Bash"), "Bash", false},
      {"no tool name: any tags", with(0.9, t, json::array({"tool:Edit"})), "", true},
      {"not an object", json("tool_failure"), "", false},
  };
  for (const auto& c : cases) {
    // Two records that always count, plus the case's record: three make a warning.
    json records = json::array({with(0.9, t, bash), with(0.9, t, bash), c.odd});
    query_answer = json{{"records", records}}.dump();
    blocks.clear();
    EXPECT_EQ(loop_break_check("Bash command=make", c.tool, recent_failure, client, "ns", blocks), c.counted)
        << c.name;
  }
}

TEST_F(LoopBreakTest, ConditionsBeforeAnyQuery) {
  answer_with(9);
  struct Case { const char* name; const char* detect; std::optional<FailureSummary> summary; bool runs; };
  const Case cases[] = {
      {"switched off", "0", recent_failure, false},
      {"off as off", "off", recent_failure, false},
      {"empty keeps it on", "", recent_failure, true},
      {"no summary", nullptr, std::nullopt, false},
      {"no recent failure", nullptr, FailureSummary{0, false, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    test::ScopedEnv local;
    if (c.detect) local.set("TAVRIN_LOOP_DETECT", c.detect);
    std::size_t before = test::requests_after_writes(*server).size();
    EXPECT_EQ(loop_break_check("Bash command=make", "Bash", c.summary, client, "ns", blocks), c.runs) << c.name;
    EXPECT_EQ(test::requests_after_writes(*server).size() > before, c.runs) << c.name;
  }
}

TEST_F(LoopBreakTest, FailedQueryCountsNothing) {
  std::vector<test::TestHttpServerPtr> keep;
  std::vector<MemoryClient> clients = {{"http://127.0.0.1:" + std::to_string(test::refused_port()), "k"}};
  for (ScriptedAnswer a : {ScriptedAnswer{500, "{}"}, ScriptedAnswer{200, R"({"records":{"a":1}})"},
                           ScriptedAnswer{200, "not json"}}) {
    keep.push_back(test::start_http_server([a](const auto&) { return a; }));
    clients.push_back({test::server_base_url(*keep.back()), "k"});
  }
  for (const auto& c : clients) {
    EXPECT_FALSE(loop_break_check("Bash command=make", "Bash", recent_failure, c, "ns", blocks)) << c.base_url;
  }
  EXPECT_TRUE(blocks.empty());
  EXPECT_FALSE(pending_deny());
}

// ---- Stall-break -----------------------------------------------------------------------------

struct StallBreakTest : LoopBreakTest {};

TEST_F(StallBreakTest, WarnsFromAStreakOfSix) {
  env.set("TAVRIN_NATIVE_DEBUG", "1");
  for (std::uint32_t streak : {5u, 6u, 8u}) {
    blocks.clear();
    testing::internal::CaptureStderr();
    stall_break_check(FailureSummary{streak, true, 1.0, 5, 5}, client, "ns", blocks);
    std::string err = testing::internal::GetCapturedStderr();
    if (streak < 6) {
      EXPECT_TRUE(blocks.empty());
      EXPECT_EQ(err, "");
      continue;
    }
    std::string n = std::to_string(streak);
    EXPECT_EQ(err, "[tavrin-native] stall-detect: " + n + " consecutive recent failures -> warn\n");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0],
              "<stall-break source=\"tavrin-record\" treat-as=\"warning\">\n"
              "TAVRIN: your last " + n + " actions have ALL failed -- nothing is working. You are spinning. "
              "Stop and step back: re-read the goal, question your assumptions, or try a fundamentally "
              "different approach before the next action.\n"
              "</stall-break>");
    EXPECT_EQ(interventions().back(), "INTERVENTION stall_break: " + n + " consecutive failures -- nothing working");
  }
  EXPECT_EQ(interventions().size(), 2u);
  EXPECT_FALSE(pending_deny());  // it never denies
}

TEST_F(StallBreakTest, SwitchAndMissingSummary) {
  const FailureSummary stalled{7, true, 1.0, 5, 5};
  env.set("TAVRIN_STALL_DETECT", "False");
  stall_break_check(stalled, client, "ns", blocks);
  EXPECT_TRUE(blocks.empty());
  env.set("TAVRIN_STALL_DETECT", "");
  stall_break_check(stalled, client, "ns", blocks);
  EXPECT_EQ(blocks.size(), 1u);
  env.unset("TAVRIN_STALL_DETECT");
  stall_break_check(std::nullopt, client, "ns", blocks);
  EXPECT_EQ(blocks.size(), 1u);
}

}  // namespace
}  // namespace tavrin
