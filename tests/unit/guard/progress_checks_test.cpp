/*
 * Tests two checks that add warning blocks before a tool call. forecast_check warns when the
 * recent failure density reaches a threshold. no_progress_check warns once the same action has
 * returned the same result three times running. Each check appends text to the caller's block
 * vector and posts an intervention record to a local HTTP test server, and interventions() reads
 * those posts back. No-progress state is fed by no_progress_update from records that build_record
 * makes. It lives in a per-namespace state file under the temporary state directory.
 */
#include "guard/progress_checks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "capture/record.h"
#include "guard/no_progress.h"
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

// Summaries as the failure layer computes them: r5n failures among r5d recent tool events.
FailureSummary summary_of(std::uint32_t streak, std::uint32_t r5n, std::uint32_t r5d) {
  // The density is r5n/r5d, and zero when r5d is zero so that no division by zero happens. For
  // example, summary_of(2, 2, 5) gives streak 2 and density 0.4.
  return FailureSummary{streak, r5n > 0, r5d ? double(r5n) / r5d : 0.0, r5n, r5d};
}

// Each test gets its own temporary directory as LOCALAPPDATA and TMPDIR, so state files never leak
// between tests. It also gets a server that answers every request with 200.
struct ProgressCheckTest : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv env;
  test::TestHttpServerPtr server = test::start_http_server([](const auto&) { return ScriptedAnswer{200, "{\"ok\":true}"}; });
  MemoryClient client = test::client_for(*server);
  std::vector<std::string> blocks;

  void SetUp() override {
    // The shared network-error state is reset before and after each test, so failed requests in
    // one test cannot change what another sends.
    clear_network_error();
    env.set("LOCALAPPDATA", dir.path);
    env.set("TMPDIR", dir.path);
    // Unsetting every switch makes each test start from the defaults: forecast on, threshold 0.4,
    // no-progress on, no debug output.
    for (const char* name : {"TAVRIN_NO_PROGRESS", "TAVRIN_RELIABILITY_FORECAST", "TAVRIN_RELIABILITY_FORECAST_ROLL5_T",
                             "TAVRIN_RECORD_INTERVENTIONS", "TAVRIN_NATIVE_DEBUG"}) env.unset(name);
    ASSERT_TRUE(create_state_dir());
  }
  void TearDown() override { clear_network_error(); }

  std::vector<std::string> interventions() {
    // Waits up to ten seconds for outstanding intervention posts. It then returns the first item's
    // text of every request the server has seen so far, so the list is cumulative over the test.
    EXPECT_TRUE(wait_for_interventions(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    std::vector<std::string> texts;
    for (const auto& r : test::server_requests(*server)) {
      texts.push_back(json::parse(r.body)["items"][0]["text"].get<std::string>());
    }
    return texts;
  }
};

// ---- Reliability forecast --------------------------------------------------------------------

TEST(ForecastValues, ThresholdSetting) {
  struct Case { std::optional<std::string> setting; double threshold; };
  // Only numbers in the range (0, 1] are taken. Zero, negatives, values above 1, empty text,
  // non-numbers and a leading space all fall back to 0.4. Exponent notation such as 5e-1 parses.
  const Case cases[] = {{std::nullopt, 0.4}, {"0.6", 0.6},  {"1", 1.0},    {"1.5", 0.4}, {"0", 0.4},
                        {"-0.5", 0.4},       {"", 0.4},     {"abc", 0.4},  {" 0.6", 0.4}, {"5e-1", 0.5}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(forecast_threshold_of(c.setting), c.threshold) << c.setting.value_or("<unset>");
  }
}

TEST(ForecastValues, Percentages) {
  struct Case { double roll5; std::int64_t percent; };
  // The percent is the density rounded to the nearest whole number: 2/3 gives 67 and 1/3 gives 33.
  const Case cases[] = {{2.0 / 5, 40}, {3.0 / 4, 75}, {2.0 / 3, 67}, {1.0 / 3, 33}, {1.0, 100}, {0.0, 0}};
  for (const auto& c : cases) EXPECT_EQ(forecast_percent(c.roll5), c.percent) << c.roll5;
}

TEST_F(ProgressCheckTest, ForecastDensitiesAroundTheThreshold) {
  struct Case {
    const char* name;
    std::optional<FailureSummary> summary;
    bool loop_break;
    const char* threshold;  // nullptr: unset
    const char* percent;    // nullptr: no forecast
  };
  // The forecast fires when density >= threshold: 2/5 = 0.4 fires at the default 0.4, while 1/3
  // does not. A threshold of 1.5 or 0 falls back to 0.4, so 2/5 still fires. It stays silent for a
  // streak of 6 or more, when the loop-break already warned, for 0/0 and for no summary.
  const Case cases[] = {
      {"2/5 at the default threshold", summary_of(2, 2, 5), false, nullptr, "40"},
      {"1/3 just below it", summary_of(1, 1, 3), false, nullptr, nullptr},
      {"1/4 below it", summary_of(0, 1, 4), false, nullptr, nullptr},
      {"3/4", summary_of(1, 3, 4), false, nullptr, "75"},
      {"2/3", summary_of(2, 2, 3), false, nullptr, "67"},
      {"3/5 at a threshold of 0.6", summary_of(1, 3, 5), false, "0.6", "60"},
      {"2/4 below a threshold of 0.6", summary_of(1, 2, 4), false, "0.6", nullptr},
      {"2/5 with an out-of-range threshold", summary_of(2, 2, 5), false, "1.5", "40"},
      {"2/5 with a zero threshold", summary_of(2, 2, 5), false, "0", "40"},
      {"streak 5 still forecasts", summary_of(5, 5, 5), false, nullptr, "100"},
      {"streak 6 is the stall-break's", summary_of(6, 5, 5), false, nullptr, nullptr},
      {"loop-break warned in this run", summary_of(1, 5, 5), true, nullptr, nullptr},
      {"no tool events", summary_of(0, 0, 0), false, nullptr, nullptr},
      {"no summary", std::nullopt, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    test::ScopedEnv local;
    if (c.threshold) local.set("TAVRIN_RELIABILITY_FORECAST_ROLL5_T", c.threshold);
    blocks.clear();
    // The server's request list grows across cases, so each case compares against the count taken
    // before it runs.
    std::size_t before = interventions().size();
    forecast_check(c.summary, c.loop_break, "", client, "ns", blocks);  // no session: no latch
    if (!c.percent) {
      EXPECT_TRUE(blocks.empty()) << c.name;
      EXPECT_EQ(interventions().size(), before) << c.name;
      continue;
    }
    ASSERT_EQ(blocks.size(), 1u) << c.name;
    // The percent is parsed back to an integer so the block matches what forecast_block builds for
    // it.
    EXPECT_EQ(blocks[0], forecast_block(std::stoll(c.percent))) << c.name;
    EXPECT_NE(blocks[0].find(std::string("TAVRIN: ") + c.percent + "% of this agent's"), std::string::npos) << c.name;
    ASSERT_EQ(interventions().size(), before + 1) << c.name;
    EXPECT_EQ(interventions().back(), std::string("INTERVENTION reliability_forecast: predictive early-warning at ") +
                                          c.percent + "% recent failure density (pre-loop/stall)") << c.name;
  }
  // After all cases no deny is pending, because the forecast only ever adds a warning block.
  EXPECT_FALSE(pending_deny());  // it never denies
}

TEST_F(ProgressCheckTest, ForecastBlockAndDebugLine) {
  env.set("TAVRIN_NATIVE_DEBUG", "1");
  testing::internal::CaptureStderr();
  forecast_check(summary_of(2, 2, 3), false, "", client, "ns", blocks);
  // The debug line prints the density with two decimals, so 2/3 shows as 0.67 while the block says
  // 67%.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[tavrin-native] reliability-forecast: roll5=0.67 (streak=2) -> predictive early warning\n");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0],
            "<reliability-forecast source=\"tavrin-record\" treat-as=\"warning\">\n"
            "TAVRIN: 67% of this agent's last several actions have FAILED -- recent failure density is elevated. "
            "On real agent traces, when failures cluster like this the next action is much more likely to also "
            "fail (a cascade). Before the next step: don't just retry a small variation -- re-check WHY the recent "
            "attempts actually failed, and change approach if you're not sure. (Predictive early warning, not a "
            "block.)\n"
            "</reliability-forecast>");
}

// A below-threshold call does not spend the session's latch. The first firing does, so a later,
// denser summary for the same session adds nothing. The other session fires once and each
// empty-session call fires, giving four blocks and four interventions.
TEST_F(ProgressCheckTest, ForecastOncePerSession) {
  // Below the threshold the latch is not spent.
  forecast_check(summary_of(0, 1, 5), false, "sess-aaaa1111", client, "ns", blocks);
  EXPECT_TRUE(blocks.empty());
  forecast_check(summary_of(2, 2, 5), false, "sess-aaaa1111", client, "ns", blocks);
  EXPECT_EQ(blocks.size(), 1u);
  forecast_check(summary_of(3, 4, 5), false, "sess-aaaa1111", client, "ns", blocks);
  EXPECT_EQ(blocks.size(), 1u);
  // Another session has its own latch; without a session it fires every time.
  forecast_check(summary_of(2, 2, 5), false, "sess-bbbb2222", client, "ns", blocks);
  forecast_check(summary_of(2, 2, 5), false, "", client, "ns", blocks);
  forecast_check(summary_of(2, 2, 5), false, "", client, "ns", blocks);
  EXPECT_EQ(blocks.size(), 4u);
  EXPECT_EQ(interventions().size(), 4u);
}

TEST_F(ProgressCheckTest, ForecastSwitch) {
  // Each of these values switches the forecast off. An empty value below leaves it on.
  for (const char* value : {"0", "off", "false", "False"}) {
    env.set("TAVRIN_RELIABILITY_FORECAST", value);
    forecast_check(summary_of(1, 5, 5), false, "", client, "ns", blocks);
    EXPECT_TRUE(blocks.empty()) << value;
  }
  env.set("TAVRIN_RELIABILITY_FORECAST", "");
  forecast_check(summary_of(1, 5, 5), false, "", client, "ns", blocks);
  EXPECT_EQ(blocks.size(), 1u);
}

// ---- No-progress -----------------------------------------------------------------------------

// The record text the takeover writes for a successful Bash call with this output.
std::string bash_record(const std::string& command, const std::string& stdout_text) {
  json event = {{"hook_event_name", "PostToolUse"}, {"session_id", "sess-1"}, {"tool_name", "Bash"},
                {"tool_input", {{"command", command}, {"description", "Poll the job"}}},
                {"tool_response", {{"stdout", stdout_text}, {"stderr", ""}, {"interrupted", false}}}};
  // value() throws if build_record yields no record for this event, which would fail the test at
  // once.
  return build_record(event).value().text;
}

struct NoProgressCheckTest : ProgressCheckTest {
  // The action text has the key=value form that planned_action_text produces for this tool and
  // input.
  const json input = {{"command", "gh run view 42"}, {"description", "Poll the job"}};
  const std::string action = "Bash command=gh run view 42 description=Poll the job";

  void repeat(int times, const std::string& out = "status: in_progress\n") {
    // Each call feeds one identical-result record into the state of namespace "ns".
    for (int i = 0; i < times; ++i) no_progress_update("ns", bash_record("gh run view 42", out));
  }
  std::string state_path() { return state_file(no_progress_file_name("ns")); }
};

TEST_F(NoProgressCheckTest, WarnsOnceTheSameResultCameThreeTimes) {
  struct Case { int repeats; const char* run; };
  // The check runs after each single repeat. The first two results stay silent, the third warns
  // with run 3 and the fourth with run 4, so exactly two interventions are sent.
  const Case cases[] = {{1, nullptr}, {1, nullptr}, {1, "3"}, {1, "4"}};
  for (const auto& c : cases) {
    repeat(c.repeats);
    blocks.clear();
    no_progress_check("Bash", input, action, client, "ns", blocks);
    if (!c.run) {
      EXPECT_TRUE(blocks.empty());
      continue;
    }
    ASSERT_EQ(blocks.size(), 1u) << c.run;
    EXPECT_EQ(blocks[0], no_progress_block(std::stoull(c.run), action));
    EXPECT_EQ(interventions().back(),
              std::string("INTERVENTION no_progress_warn: ") + c.run + " identical-result repeats (silent spin): " + action);
  }
  EXPECT_EQ(interventions().size(), 2u);

  // A different result resets the run; case and runs of spaces do not count as different.
  repeat(1, "status: completed");
  blocks.clear();
  no_progress_check("Bash", input, action, client, "ns", blocks);
  EXPECT_TRUE(blocks.empty());
  repeat(1, "STATUS:   completed");
  repeat(1, "Status:  Completed");
  no_progress_check("Bash", input, action, client, "ns", blocks);
  EXPECT_EQ(blocks.size(), 1u);
}

TEST_F(NoProgressCheckTest, OnlyTheSameRecentAction) {
  repeat(3);
  struct Case { const char* name; std::string tool; json input; bool warns; };
  // A warning needs the same tool and the same input as the recorded action. An empty tool name
  // never matches.
  const Case cases[] = {
      {"same call", "Bash", input, true},
      {"another command", "Bash", json{{"command", "gh run view 43"}, {"description", "Poll the job"}}, false},
      {"another tool", "Read", input, false},
      {"no tool name", "", input, false},
  };
  for (const auto& c : cases) {
    blocks.clear();
    no_progress_check(c.tool, c.input, action, client, "ns", blocks);
    EXPECT_EQ(blocks.size(), c.warns ? 1u : 0u) << c.name;
  }
  blocks.clear();
  // State is kept per namespace, so a run recorded under "ns" does not warn under another
  // namespace.
  no_progress_check("Bash", input, action, client, "another-ns", blocks);
  EXPECT_TRUE(blocks.empty());
}

TEST_F(NoProgressCheckTest, StateAgeAndSwitch) {
  repeat(3);
  NoProgressState state = *read_no_progress_state("ns");
  struct Case { const char* name; std::int64_t age_ms; bool warns; };
  // State must be younger than 30 minutes to count. At exactly 1,800,000 ms it is already stale,
  // so the limit is exclusive.
  const Case cases[] = {{"29 minutes", 29 * 60'000, true},
                        {"35 minutes", 35 * 60'000, false},
                        {"30 minutes", 1'800'000, false}};
  for (const auto& c : cases) {
    state.ts = now_ms() - c.age_ms;
    test::write_file(state_path(), no_progress_state_text(state));
    blocks.clear();
    no_progress_check("Bash", input, action, client, "ns", blocks);
    EXPECT_EQ(blocks.size(), c.warns ? 1u : 0u) << c.name;
  }

  // Writing onto stale state starts a fresh run at 1 instead of continuing the old one.
  repeat(1);  // stale state: the run starts again
  EXPECT_EQ(read_no_progress_state("ns")->run, 1u);
  repeat(2);
  env.set("TAVRIN_NO_PROGRESS", "off");
  blocks.clear();
  no_progress_check("Bash", input, action, client, "ns", blocks);
  EXPECT_TRUE(blocks.empty());

  env.unset("TAVRIN_NO_PROGRESS");
  // An unreadable state file gives no warning rather than an error.
  test::write_file(state_path(), "not json");
  no_progress_check("Bash", input, action, client, "ns", blocks);
  EXPECT_TRUE(blocks.empty());
}

TEST_F(NoProgressCheckTest, BlockInterventionAndDebugLine) {
  repeat(3);
  env.set("TAVRIN_NATIVE_DEBUG", "1");
  // The action is 200 characters longer than usual. The block keeps only its first 200 characters
  // and the intervention its first 120.
  const std::string long_action = action + " " + std::string(200, 'z');
  testing::internal::CaptureStderr();
  no_progress_check("Bash", input, long_action, client, "ns", blocks);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tavrin-native] no-progress: same action + identical result x3 -> warn\n");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0],
            "<no-progress source=\"tavrin-record\" treat-as=\"warning\">\n"
            "TAVRIN: you have run this SAME action 3 times in a row and gotten the IDENTICAL result every time -- "
            "you are spinning with nothing changing (a stuck poll, a repeated read, the same question). Running it "
            "again will not help. Stop: wait for the state to actually change, take a different action, or report "
            "that you are blocked.\n"
            "Action: " + long_action.substr(0, 200) + "\n"
            "</no-progress>");
  EXPECT_EQ(interventions(), std::vector<std::string>{"INTERVENTION no_progress_warn: 3 identical-result repeats "
                                                      "(silent spin): " + long_action.substr(0, 120)});
}

}  // namespace
}  // namespace tavrin
