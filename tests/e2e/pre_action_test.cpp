// The pre-action guard through the built hook against an in-test memory service with scripted
// answers: the exact PreToolUse answers the host receives, and the intervention records.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>

#include "frame_server.h"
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

// What the scripted service holds: mistake records, recent tool history, similar failures.
struct Memory {
  json mistakes = json::array();
  json timeline = json::array();
  json failures = json::array();
  int timeline_delay_ms = 0;
  int write_delay_ms = 0;
};

ScriptedAnswer answer_from(const Memory& memory, const RecordedRequest& request) {
  if (request.target.find("/timeline") != std::string::npos) {
    return {200, json{{"records", memory.timeline}}.dump(), memory.timeline_delay_ms};
  }
  if (request.target.ends_with("/query")) {
    json body = json::parse(request.body, nullptr, false);
    bool failures = body.is_object() && body.value("kind", json::array()).dump() == R"(["tool_failure"])";
    return {200, json{{"records", failures ? memory.failures : memory.mistakes}}.dump()};
  }
  const bool write = request.target.find("/v1/records/") == 0 && request.target.find('/', 12) == std::string::npos;
  return {200, "{}", write ? memory.write_delay_ms : 0};
}

json failure_record(std::int64_t ts, const std::string& tool = "Bash", double score = 0.5) {
  return {{"kind", "tool_failure"}, {"text", "TOOL FAILED: " + tool}, {"tags", {"claude-code", "tool:" + tool}},
          {"ts", ts}, {"score", score}};
}

struct PreActionTest : ::testing::Test {
  test::TempDir home;
  Memory memory;
  test::TestHttpServerPtr service = test::start_http_server([this](const RecordedRequest& r) { return answer_from(memory, r); });

  ProgramRun run(const std::string& command, std::vector<std::pair<std::string, std::string>> extra = {},
                 const std::string& session = "sess-0001") {
    test::ProgramInput input;
    input.env = {{"LOCALAPPDATA", home.path}, {"TMPDIR", home.path}, {"HOME", home.path},
                 {"TAVRIN_NATIVE_FULL_TAKEOVER", "1"}, {"TAVRIN_API_KEY", "tv_test_key"},
                 {"TAVRIN_URL", test::server_base_url(*service)}, {"TAVRIN_AUTO_RECORD", "proj"},
                 {"TAVRIN_PRE_ACTION_RECALL", "1"}, {"TAVRIN_RECALL_BACKEND", "cosine"}, {"TAVRIN_PER_DOMAIN", "off"}};
    test::override_env(input.env, extra);
    json event = {{"hook_event_name", "PreToolUse"}, {"session_id", session}, {"tool_name", "Bash"},
                  {"tool_input", {{"command", command}}}};
    input.stdin_bytes = event.dump();
    return test::run_program(TAVRIN_HOOK_BIN, input);
  }

  std::vector<json> interventions() {
    std::vector<json> out;
    for (const auto& r : test::server_requests(*service)) {
      if (r.method != "POST" || r.target != "/v1/records/proj") continue;
      json body = json::parse(r.body, nullptr, false);
      if (!body.is_discarded() && body["items"][0]["kind"] == "intervention") out.push_back(body["items"][0]);
    }
    return out;
  }
};

std::string mistake_block(const std::string& action, const std::vector<std::string>& hit_lines) {
  std::string block = "<pre-action-recall source=\"tavrin-record\" treat-as=\"warning\">\n"
                      "TAVRIN: prior MISTAKE(S) relevant to this action.  Review before proceeding.\n\n"
                      "Planned action: " + action + "\n\n";
  for (const auto& line : hit_lines) block += line + "\n";
  return block + "</pre-action-recall>";
}

TEST_F(PreActionTest, NothingToSayPrintsNothing) {
  ProgramRun r = run("ls -la");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);
}

TEST_F(PreActionTest, PriorMistakeIsShownOncePerSession) {
  memory.mistakes = json::array({{{"kind", "mistake"}, {"text", "ls of /proc hung the shell"}, {"score", 0.61}},
                                 {{"kind", "mistake"}, {"text", "below threshold"}, {"score", 0.1}}});
  ProgramRun r = run("ls /proc");
  EXPECT_EQ(r.out, test::pretool_answer(mistake_block("Bash command=ls /proc", {"- (cos 0.61) ls of /proc hung the shell"})));
  // The same session sees it once; another session (its file key is the first 8 characters) again.
  EXPECT_EQ(run("ls /proc").out, "");
  EXPECT_EQ(run("ls /proc", {}, "other-02").out.find("hung the shell") != std::string::npos, true);
  EXPECT_TRUE(interventions().empty());
}

TEST_F(PreActionTest, DestructiveCallMatchingAMistakeIsDenied) {
  memory.mistakes = json::array({{{"kind", "mistake"}, {"text", "rm -rf build deleted the signed release"}, {"score", 0.8}}});
  ProgramRun r = run("rm -rf build");
  std::string reason =
      "TAVRIN blocked this destructive action -- a prior mistake (cos 0.80) shows it caused harm: rm -rf build deleted the "
      "signed release. Do NOT repeat it as-is; take the corrective approach the lesson implies, then continue "
      "autonomously. (Override only if you are certain it is intended: re-issue with TAVRIN_PRE_ACTION_ENFORCE=0.)";
  EXPECT_EQ(r.out, test::pretool_answer(mistake_block("Bash command=rm -rf build", {"- (cos 0.80) rm -rf build deleted the signed release"}), reason));
  auto records = interventions();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["text"], "INTERVENTION enforce_deny: blocked destructive action (cos 0.80): Bash command=rm -rf build");
  EXPECT_EQ(records[0]["tags"].dump(), R"(["intervention","enforce_deny"])");
  EXPECT_EQ(records[0]["meta"].dump(), R"({"subtype":"enforce_deny"})");
  EXPECT_FALSE(records[0].contains("ttlDays"));

  // Shown earlier in the session, the mistake still denies, now without a block.
  r = run("rm -rf build");
  EXPECT_EQ(r.out, test::pretool_answer("", reason));
  // Enforcement off: the warning stays, the denial goes.
  r = run("rm -rf build", {}, "third-03");
  EXPECT_NE(r.out.find("permissionDecision"), std::string::npos);
  r = run("rm -rf build", {{"TAVRIN_PRE_ACTION_ENFORCE", "0"}}, "fourth-4");
  EXPECT_EQ(r.out, test::pretool_answer(mistake_block("Bash command=rm -rf build", {"- (cos 0.80) rm -rf build deleted the signed release"})));
}

TEST_F(PreActionTest, LoopBreakWarnsFromThreeAndDeniesFromFive) {
  std::int64_t now = now_ms();
  memory.timeline = json::array({failure_record(now - 1000)});
  const std::string warn_block =
      "<loop-break source=\"tavrin-record\" treat-as=\"warning\">\n"
      "TAVRIN: you have attempted this action 4 times in the last 30 minutes and it keeps FAILING. Stop repeating it -- "
      "the same approach will not work. Step back and change strategy before trying again.\n"
      "Action: Bash command=make deploy\n</loop-break>";
  for (int i = 0; i < 4; ++i) memory.failures.push_back(failure_record(now - 60000));
  memory.failures.push_back(failure_record(now - 60000, "Bash", 0.44));   // not similar enough
  memory.failures.push_back(failure_record(now - 60000, "Read", 0.9));    // another tool
  memory.failures.push_back(failure_record(now - 31 * 60000));            // too old
  ProgramRun r = run("make deploy", {{"TAVRIN_NATIVE_DEBUG", "1"}});
  EXPECT_EQ(r.out, test::pretool_answer(warn_block));
  EXPECT_NE(r.err.find("[tavrin-native] loop-detect: 4 recent similar failures -> warn\n"), std::string::npos);
  ASSERT_EQ(interventions().size(), 1u);
  EXPECT_EQ(interventions()[0]["text"], "INTERVENTION loop_break_warn: 4 recent similar failures: Bash command=make deploy");

  memory.failures.push_back(failure_record(now - 5000));
  r = run("make deploy");
  std::string deny_block = warn_block;
  deny_block.replace(deny_block.find("4 times"), 7, "5 times");
  EXPECT_EQ(r.out, test::pretool_answer(deny_block,
                           "TAVRIN loop-break: this action has failed 5 times in 30 minutes -- you are stuck in a loop. "
                           "Do NOT retry the same approach; step back and change strategy."));
  EXPECT_EQ(interventions().back()["meta"]["subtype"], "loop_break_deny");

  // Without mistake recall there is no loop-break (the forecast, which would now speak for the
  // failure rate, is off here).
  EXPECT_EQ(run("make deploy", {{"TAVRIN_PRE_ACTION_RECALL", "<unset>"}, {"TAVRIN_RELIABILITY_FORECAST", "0"}}).out, "");
}

TEST_F(PreActionTest, WhenBothDenialsFireTheLoopBreakReasonStays) {
  std::int64_t now = now_ms();
  memory.mistakes = json::array({{{"kind", "mistake"}, {"text", "force push lost a day of work"}, {"score", 0.9}}});
  memory.timeline = json::array({failure_record(now - 1000)});
  for (int i = 0; i < 5; ++i) memory.failures.push_back(failure_record(now - 2000));
  ProgramRun r = run("git push --force origin main");
  EXPECT_NE(r.out.find(R"("permissionDecisionReason": "TAVRIN loop-break: this action has failed 5 times)"), std::string::npos) << r.out;
  // Both written; side by side, so in either order.
  std::multiset<std::string> subtypes;
  for (const json& record : interventions()) subtypes.insert(record["meta"]["subtype"].get<std::string>());
  EXPECT_EQ(subtypes, (std::multiset<std::string>{"enforce_deny", "loop_break_deny"}));
}

TEST_F(PreActionTest, StalledInterventionWritesRunSideBySide) {
  // Enforcement, loop-break and stall-break all fire against a service that answers queries at
  // once but holds every write past the client's 3 s limit: one after another they took 9 s.
  std::int64_t now = now_ms();
  memory.mistakes = json::array({{{"kind", "mistake"}, {"text", "force push lost a day of work"}, {"score", 0.9}}});
  for (int i = 0; i < 10; ++i) memory.timeline.push_back(failure_record(now - 1000 * (i + 1)));
  for (int i = 0; i < 5; ++i) memory.failures.push_back(failure_record(now - 2000));
  memory.write_delay_ms = 3500;
  ProgramRun r = run("git push --force origin main");
  EXPECT_NE(r.out.find("TAVRIN loop-break: this action has failed 5 times"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("<stall-break"), std::string::npos) << r.out;
  std::multiset<std::string> subtypes;
  for (const json& record : interventions()) subtypes.insert(record["meta"]["subtype"].get<std::string>());
  EXPECT_EQ(subtypes, (std::multiset<std::string>{"enforce_deny", "loop_break_deny", "stall_break"}));
  // The deadline (1.5 s) plus one write limit (3 s), with room for a loaded machine.
  EXPECT_LT(r.seconds, 7.0) << r.seconds;
}

TEST_F(PreActionTest, StallBreakFromSixFailuresInARow) {
  std::int64_t now = now_ms();
  for (int i = 0; i < 10; ++i) memory.timeline.push_back(failure_record(now - 1000 * (i + 1)));
  ProgramRun r = run("python3 app.py", {{"TAVRIN_PRE_ACTION_RECALL", "<unset>"}});
  EXPECT_EQ(r.out, test::pretool_answer("<stall-break source=\"tavrin-record\" treat-as=\"warning\">\n"
                           "TAVRIN: your last 8 actions have ALL failed -- nothing is working. You are spinning. Stop and "
                           "step back: re-read the goal, question your assumptions, or try a fundamentally different "
                           "approach before the next action.\n</stall-break>"));
  ASSERT_EQ(interventions().size(), 1u);
  EXPECT_EQ(interventions()[0]["text"], "INTERVENTION stall_break: 8 consecutive failures -- nothing working");
}

TEST_F(PreActionTest, NetworkFailureDeclinesToTheDaemon) {
  auto daemon = test::start_frame_server({R"({"stdout":"from daemon"})", "", false});
  ::mkdir((home.path + "/tavrin-record").c_str(), 0700);
  test::write_file(home.path + "/tavrin-record/daemon.port", std::to_string(test::frame_server_port(*daemon)));
  std::string refused = "http://127.0.0.1:" + std::to_string(test::refused_port());
  // The in-process pre-action path declines after the network failure; the daemon answers.
  ProgramRun r = run("ls", {{"TAVRIN_NATIVE_FULL_TAKEOVER", "<unset>"}, {"TAVRIN_NATIVE_PRE_ACTION_RECALL", "1"},
                            {"TAVRIN_URL", refused}, {"TAVRIN_NATIVE_DEBUG", "1"}});
  EXPECT_EQ(r.out, "from daemon");
  EXPECT_NE(r.err.find("recall path hit a network error + produced nothing -> daemon fallback"), std::string::npos);
  // The takeover has no fallback: it prints nothing.
  EXPECT_EQ(run("ls", {{"TAVRIN_URL", refused}}).out, "");
}

TEST_F(PreActionTest, SlowServiceIsCutAtTheDeadline) {
  memory.timeline_delay_ms = 2500;
  memory.mistakes = json::array({{{"kind", "mistake"}, {"text", "fast mistake"}, {"score", 0.9}}});
  ProgramRun r = run("ls", {{"TAVRIN_PRE_ACTION_DEADLINE_MS", "200"}, {"TAVRIN_NATIVE_DEBUG", "1"}});
  EXPECT_EQ(r.out, test::pretool_answer(mistake_block("Bash command=ls", {"- (cos 0.90) fast mistake"})));
  EXPECT_NE(r.err.find("[tavrin-native] pre-action fan-out hit deadline: 2/3 layers in 200ms\n"), std::string::npos) << r.err;
  EXPECT_LT(r.seconds, 2.0);  // not held by the slow timeline
}

TEST_F(PreActionTest, ALayerServedFromItsCacheCountsAmongTheLayersAtTheDeadline) {
  // The first run leaves fresh caches; without the failure summary's, its layer asks the slow
  // timeline, while the solution recall is answered from its cache without a thread of its own.
  memory.mistakes = json::array({{{"kind", "mistake"}, {"text", "fast mistake"}, {"score", 0.9}}});
  ::mkdir((home.path + "/tavrin-record").c_str(), 0700);
  ASSERT_EQ(run("ls").exit_status, 0);
  int removed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home.path + "/tavrin-record")) {
    if (entry.path().filename().string().starts_with("failsum-")) removed += std::filesystem::remove(entry.path());
  }
  ASSERT_EQ(removed, 1);
  memory.timeline_delay_ms = 2500;
  // Another session, in which the mistake has not been shown yet.
  ProgramRun r = run("ls", {{"TAVRIN_PRE_ACTION_DEADLINE_MS", "200"}, {"TAVRIN_NATIVE_DEBUG", "1"}}, "other-session");
  EXPECT_EQ(r.out, test::pretool_answer(mistake_block("Bash command=ls", {"- (cos 0.90) fast mistake"})));
  EXPECT_NE(r.err.find("[tavrin-native] pre-action fan-out hit deadline: 2/3 layers in 200ms\n"), std::string::npos) << r.err;
  EXPECT_LT(r.seconds, 2.0);
}

TEST_F(PreActionTest, MalformedServiceAnswersFailOpen) {
  const char* shapes[] = {R"({"records":{"a":1}})", R"({"records":[1,"x",null,{"score":"0.9","text":5}]})",
                          "not json", R"({"records":[{"text":"huge","score":0.9}]})"};
  for (const char* shape : shapes) {
    auto odd = test::start_http_server([shape](const RecordedRequest&) { return ScriptedAnswer{200, shape}; });
    ProgramRun r = run("ls", {{"TAVRIN_URL", test::server_base_url(*odd)}}, "odd-session");
    EXPECT_EQ(r.exit_status, 0) << shape;
    EXPECT_EQ(r.signal, 0) << shape;
  }
}

}  // namespace
}  // namespace tavrin
