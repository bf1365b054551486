// The no-progress warning and the reliability forecast through the built hook in full takeover:
// successful results recorded one event at a time, then the exact PreToolUse answers.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "hook_answer.h"
#include "http_test_server.h"
#include "run_program.h"
#include "runtime/clock.h"
#include "runtime/json_text.h"
#include "test_env.h"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using test::ProgramRun;
using test::RecordedRequest;
using test::ScriptedAnswer;

const std::string planned = "Bash command=gh run view 4242 description=Poll the CI run";

const std::string no_progress_3 =
    "<no-progress source=\"tavrin-record\" treat-as=\"warning\">\n"
    "TAVRIN: you have run this SAME action 3 times in a row and gotten the IDENTICAL result every time -- you are "
    "spinning with nothing changing (a stuck poll, a repeated read, the same question). Running it again will not "
    "help. Stop: wait for the state to actually change, take a different action, or report that you are blocked.\n"
    "Action: " + planned + "\n</no-progress>";

const std::string forecast_40 =
    "<reliability-forecast source=\"tavrin-record\" treat-as=\"warning\">\n"
    "TAVRIN: 40% of this agent's last several actions have FAILED -- recent failure density is elevated. On real "
    "agent traces, when failures cluster like this the next action is much more likely to also fail (a cascade). "
    "Before the next step: don't just retry a small variation -- re-check WHY the recent attempts actually failed, "
    "and change approach if you're not sure. (Predictive early warning, not a block.)\n</reliability-forecast>";

struct ProgressTest : ::testing::Test {
  test::TempDir home;
  json timeline = json::array();
  test::TestHttpServerPtr service = test::start_http_server([this](const RecordedRequest& r) {
    if (r.target.find("/timeline") != std::string::npos) return ScriptedAnswer{200, json{{"records", timeline}}.dump()};
    return ScriptedAnswer{200, "{}"};
  });

  void SetUp() override {
    // Only the sidecar creates the state directory; the no-progress count lives there.
    ASSERT_EQ(::mkdir((home.path + "/tavrin-record").c_str(), 0700), 0);
  }

  ProgramRun run(const json& event) {
    test::ProgramInput input;
    input.env = {{"LOCALAPPDATA", home.path}, {"TMPDIR", home.path}, {"HOME", home.path},
                 {"TAVRIN_NATIVE_FULL_TAKEOVER", "1"}, {"TAVRIN_API_KEY", "tv_test_key"},
                 {"TAVRIN_URL", test::server_base_url(*service)}, {"TAVRIN_AUTO_RECORD", "proj:14"}};
    input.stdin_bytes = event.dump();
    ProgramRun r = test::run_program(TAVRIN_HOOK_BIN, input);
    EXPECT_EQ(r.exit_status, 0);
    return r;
  }

  json event(const char* name, const std::string& session) {
    return {{"hook_event_name", name}, {"session_id", session}, {"transcript_path", home.path + "/t.jsonl"},
            {"cwd", "/w/proj"}, {"permission_mode", "default"}, {"tool_name", "Bash"},
            {"tool_input", {{"command", "gh run view 4242"}, {"description", "Poll the CI run"}}}};
  }
  // The call succeeded with this output.
  void succeeded(const std::string& stdout_text, const std::string& session = "sess-0001") {
    json e = event("PostToolUse", session);
    e["tool_response"] = {{"stdout", stdout_text}, {"stderr", ""}, {"interrupted", false}, {"isImage", false}};
    EXPECT_EQ(run(e).out, "");
  }
  void failed(const std::string& session = "sess-0001") {
    json e = event("PostToolUseFailure", session);
    e["error"] = "Command failed with exit code 1";
    EXPECT_EQ(run(e).out, "");
  }
  std::string planned_answer(const std::string& session = "sess-0001") { return run(event("PreToolUse", session)).out; }

  std::vector<std::string> interventions() {
    std::vector<std::string> out;
    for (const auto& r : test::server_requests(*service)) {
      json body = json::parse(r.body, nullptr, false);
      if (r.method != "POST" || body.is_discarded() || !body.contains("items")) continue;
      if (body["items"][0]["kind"] == "intervention") out.push_back(body["items"][0]["text"]);
    }
    return out;
  }
};

TEST_F(ProgressTest, NoProgressWarnsBeforeTheFourthIdenticalCall) {
  const std::string pending = "run 4242: in_progress\njob build: queued\n";
  succeeded(pending);
  failed();  // a failure neither advances nor resets the run
  succeeded(pending);
  EXPECT_EQ(planned_answer(), "");  // two identical results: not yet
  succeeded(pending);
  EXPECT_EQ(planned_answer(), test::pretool_answer(no_progress_3));
  EXPECT_EQ(interventions(), std::vector<std::string>{
                                 "INTERVENTION no_progress_warn: 3 identical-result repeats (silent spin): " + planned});

  // Another planned call is not this spin.
  json other = event("PreToolUse", "sess-0001");
  other["tool_input"]["command"] = "gh run view 4243";
  EXPECT_EQ(run(other).out, "");

  // The result changed: the run starts again.
  succeeded("run 4242: completed\n");
  EXPECT_EQ(planned_answer(), "");
  EXPECT_EQ(interventions().size(), 1u);
}

TEST_F(ProgressTest, ForecastOncePerSessionAndBeforeNoProgress) {
  // Newest first: 2 failures among the last 5 tool events, a streak of 1.
  std::int64_t t = now_ms() - 60'000;
  for (const char* kind : {"tool_failure", "tool_call", "tool_failure", "tool_call", "tool_call"}) {
    timeline.push_back({{"kind", kind}, {"text", "TOOL: Bash"}, {"tags", {"tool:Bash"}}, {"ts", t}});
  }
  EXPECT_EQ(planned_answer("sess-aaaa"), test::pretool_answer(forecast_40));
  EXPECT_EQ(planned_answer("sess-aaaa"), "");
  EXPECT_EQ(interventions(), std::vector<std::string>{
                                 "INTERVENTION reliability_forecast: predictive early-warning at 40% recent failure "
                                 "density (pre-loop/stall)"});

  // A new session, with the same poll three times over: the forecast comes first, then no-progress.
  for (int i = 0; i < 3; ++i) succeeded("still queued", "sess-bbbb");
  EXPECT_EQ(planned_answer("sess-bbbb"), test::pretool_answer(forecast_40 + "\n\n" + no_progress_3));
  EXPECT_EQ(planned_answer("sess-bbbb"), test::pretool_answer(no_progress_3));
}

}  // namespace
}  // namespace tavrin
