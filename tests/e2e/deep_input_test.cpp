// Deeply nested and many-keyed JSON on standard input: the hook answers as for any other event it
// cannot use (nothing, exit 0), and a wide event costs time in proportion to its size.
#include <gtest/gtest.h>

#include <string>

#include "http_test_server.h"
#include "run_program.h"
#include "sidecar_processes.h"
#include "test_env.h"

namespace tavrin {
namespace {

std::string deep(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string many_keys(int n) {
  std::string out = "{";
  for (int i = 0; i < n; ++i) out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return out + "}";
}

struct DeepInputTest : ::testing::Test {
  test::TempDir home;
  ~DeepInputTest() override { test::stop_sidecars(home.path); }
  test::TestHttpServerPtr service = test::start_http_server([](const test::RecordedRequest&) {
    return test::ScriptedAnswer{200, R"({"records":[]})"};
  });

  test::ProgramRun run(const std::string& event, std::vector<std::pair<std::string, std::string>> extra) {
    test::ProgramInput input;
    input.env = {{"LOCALAPPDATA", home.path}, {"TMPDIR", home.path}, {"HOME", home.path},
                 {"TAVRIN_NATIVE_FULL_TAKEOVER", "1"}, {"TAVRIN_API_KEY", "tv_test_key"},
                 {"TAVRIN_URL", test::server_base_url(*service)}, {"TAVRIN_AUTO_RECORD", "proj"}};
    input.env.insert(input.env.end(), extra.begin(), extra.end());
    input.stdin_bytes = event;
    input.timeout_s = 60;
    return test::run_program(TAVRIN_HOOK_BIN, input);
  }
};

TEST_F(DeepInputTest, DeepValuesMakeTheEventUnusable) {
  const std::string d = deep(100'000);
  struct Case {
    std::string event;
    std::vector<std::pair<std::string, std::string>> env;
  } cases[] = {
      // Planned MCP call, answered in process (the sidecar path copies the event).
      {R"({"hook_event_name":"PreToolUse","tool_name":"mcp__x__y","tool_input":{"a":)" + d + R"(,"b":1}})",
       {{"TAVRIN_SIDECAR", "1"}}},
      {R"({"hook_event_name":"PostToolUse","session_id":"s1","tool_name":"Bash","tool_input":{"command":"ls"},"tool_response":)" + d + "}", {}},
      // Fields copied into a record's metadata.
      {R"({"hook_event_name":"SessionStart","session_id":"s1","source":)" + d + "}", {}},
      {R"({"hook_event_name":"SessionStart","session_id":"s1","model":)" + d + "}", {}},
      {R"({"hook_event_name":"SessionEnd","session_id":"s1","end_reason":)" + d + "}", {}},
      {R"({"hook_event_name":"SubagentStart","session_id":"s1","agent_id":)" + d + "}", {}},
      {R"({"hook_event_name":"TaskCreated","session_id":"s1","task_id":)" + d + "}", {}},
      // Just past the bound is as unusable as far past it.
      {R"({"hook_event_name":"SessionStart","session_id":"s1","model":)" + deep(64) + "}", {}},
  };
  for (const auto& c : cases) {
    test::ProgramRun r = run(c.event, c.env);
    EXPECT_EQ(r.exit_status, 0) << "signal " << r.signal << ": " << c.event.substr(0, 80);
    EXPECT_EQ(r.out, "") << c.event.substr(0, 80);
  }
  EXPECT_TRUE(test::server_requests(*service).empty());
}

TEST_F(DeepInputTest, NestingWithinTheBoundIsRecorded) {
  // 62 levels in the event's member: 64 with the event object around it.
  test::ProgramRun r = run(R"({"hook_event_name":"SessionStart","session_id":"s1","model":)" + deep(63) + "}", {});
  EXPECT_EQ(r.exit_status, 0);
  bool recorded = false;
  for (const auto& request : test::server_requests(*service)) {
    if (request.method == "POST" && request.target == "/v1/records/proj") {
      recorded = request.body.find(R"("model":)" + deep(63)) != std::string::npos;
    }
  }
  EXPECT_TRUE(recorded);
}

TEST_F(DeepInputTest, ManyKeysAreReadInLinearTime) {
  // 200 000 keys took 50 s when every insert scanned the object's earlier members; the bound is
  // far above the linear reader's time and far below the quadratic one's.
  const std::string event = R"({"hook_event_name":"PreToolUse","session_id":"s1","tool_name":"mcp__x__y","tool_input":)" +
                            many_keys(200'000) + "}";
  test::ProgramRun r = run(event, {{"TAVRIN_SIDECAR", "0"}});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_LT(r.seconds, 15);
}

}  // namespace
}  // namespace tavrin
