#include "context/subagent_capture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "http_test_server.h"
#include "test_env.h"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using test::RecordedRequest;
using test::ScriptedAnswer;

const std::string not_captured = "\nRESULT: <not captured -- sub-agent has no PostToolUse>";

struct SubagentCaptureTest : ::testing::Test {
  test::ScopedEnv env;
  test::TestHttpServerPtr server = test::start_http_server([](const RecordedRequest&) { return ScriptedAnswer{}; });

  void SetUp() override {
    env.set("TAVRIN_API_KEY", "tv_testkey");
    env.set("TAVRIN_URL", test::server_base_url(*server) + "//");
    env.unset("TAVRIN_AUTO_RECORD");
    env.unset("TAVRIN_SUBAGENT_CAPTURE");
    env.unset("TAVRIN_REDACT");
  }

  std::vector<RecordedRequest> requests() { return test::server_requests(*server); }
};

TEST_F(SubagentCaptureTest, WritesThePlannedCallWithItsExactBody) {
  env.set("TAVRIN_AUTO_RECORD", " team/proj:14 ");
  // A key at the start of a line of the command: redacted although its JSON text follows "\n".
  const std::string key = "tv_" + std::string(30, 'K');
  json event = {{"session_id", "sess-1234567890"},
                {"transcript_path", "/home/u/.claude/projects/p/sess.jsonl"},
                {"cwd", "C:\\work\\proj\\"},
                {"permission_mode", "default"},
                {"hook_event_name", "PreToolUse"},
                {"tool_name", "Bash"},
                {"tool_input", {{"command", "export K=1\n" + key + " deploy"}, {"description", "Deploy"}}},
                {"tool_use_id", "toolu_01ABC"},
                {"agent_id", "a4d2c8f1e0b3a297"},
                {"agent_type", "general-purpose"}};
  subagent_capture(event.dump());

  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/v1/records/proj");
  EXPECT_EQ(sent[0].api_key, "tv_testkey");
  EXPECT_EQ(sent[0].content_type, "application/json");
  std::regex body(
      R"(\{"items":\[\{"id":"cc-[0-9]{13}-[0-9a-f]{8}","kind":"tool_call",)"
      R"("text":"TOOL \(sub-agent general-purpose/a4d2c8f1\): Bash\\nINPUT: )"
      R"(\{\\"command\\":\\"export K=1\\\\n\[REDACTED:TAVRIN_KEY\] deploy\\",\\"description\\":\\"Deploy\\"\})"
      R"(\\nRESULT: <not captured -- sub-agent has no PostToolUse>",)"
      R"("tags":\["claude-code","subagent","agent:a4d2c8f1e0b3a297","agent_type:general-purpose",)"
      R"("tool:Bash","no-result-captured","session:sess-123","cwd:proj"\],"ts":[0-9]{13},)"
      R"("meta":\{"tool_use_id":"toolu_01ABC"\},"ttlDays":14\}\]\})");
  EXPECT_TRUE(std::regex_match(sent[0].body, body)) << sent[0].body;
}

TEST_F(SubagentCaptureTest, RecordFieldsAndFallbacks) {
  const std::string long_command(2000, 'x');
  std::string e_acute;
  for (int i = 0; i < 1600; ++i) e_acute += "\xC3\xA9";
  struct Case {
    json event;
    std::string text;
    std::vector<std::string> tags;
  };
  const json base = {{"hook_event_name", "PreToolUse"}, {"agent_id", "agent-0123456789"}};
  auto with = [&](json extra) {
    json e = base;
    for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = *it;
    return e;
  };
  const Case cases[] = {
      // Nothing but the two required fields: every fallback.
      {base, "TOOL (sub-agent ?/agent-01): ?\nINPUT: " + not_captured,
       {"claude-code", "subagent", "agent:agent-0123456789", "agent_type:?", "tool:?", "no-result-captured",
        "session:", "cwd:root"}},
      // Non-string fields take their fallbacks; an empty type stays empty; a null input is "null".
      {with({{"agent_type", ""}, {"tool_name", 7}, {"session_id", 42}, {"cwd", "/"}, {"tool_input", nullptr}}),
       "TOOL (sub-agent /agent-01): ?\nINPUT: null" + not_captured,
       {"claude-code", "subagent", "agent:agent-0123456789", "agent_type:", "tool:?", "no-result-captured",
        "session:", "cwd:root"}},
      // A string input is quoted; a short session id and a plain folder name are kept whole.
      {with({{"agent_type", "Explore"}, {"tool_name", "Read"}, {"session_id", "s1"}, {"cwd", "proj"},
             {"tool_input", "a \"b\""}}),
       "TOOL (sub-agent Explore/agent-01): Read\nINPUT: \"a \\\"b\\\"\"" + not_captured,
       {"claude-code", "subagent", "agent:agent-0123456789", "agent_type:Explore", "tool:Read", "no-result-captured",
        "session:s1", "cwd:proj"}},
      // A long input keeps its first 1500 characters, without a marker.
      {with({{"tool_name", "Bash"}, {"cwd", "/w/a/b//"}, {"tool_input", {{"command", long_command}}}}),
       "TOOL (sub-agent ?/agent-01): Bash\nINPUT: " +
           (R"({"command":")" + long_command).substr(0, 1500) + not_captured,
       {"claude-code", "subagent", "agent:agent-0123456789", "agent_type:?", "tool:Bash", "no-result-captured",
        "session:", "cwd:b"}},
      // Characters are counted, not bytes.
      {with({{"tool_input", json::array({e_acute})}}),
       "TOOL (sub-agent ?/agent-01): ?\nINPUT: [\"" + e_acute.substr(0, 2 * 1498) + not_captured,
       {"claude-code", "subagent", "agent:agent-0123456789", "agent_type:?", "tool:?", "no-result-captured",
        "session:", "cwd:root"}},
  };
  for (const auto& c : cases) {
    auto record = subagent_call_record(c.event);
    ASSERT_TRUE(record) << c.event.dump();
    EXPECT_EQ(record->kind, "tool_call");
    EXPECT_EQ(record->text, c.text) << c.event.dump();
    EXPECT_EQ(record->tags, c.tags) << c.event.dump();
    EXPECT_EQ(record->meta.dump(), "{}") << c.event.dump();
  }
}

TEST_F(SubagentCaptureTest, EventsThatAreNotCaptured) {
  const std::string not_captured_events[] = {
      // The main agent's own planned call, and the main thread of a session started for a named agent.
      R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})",
      R"({"hook_event_name":"PreToolUse","agent_type":"reviewer","tool_name":"Bash"})",
      // A result event from a sub-agent is the takeover's to record.
      R"({"hook_event_name":"PostToolUse","agent_id":"a1","tool_name":"Bash","tool_response":"ok"})",
      R"({"hook_event_name":"SubagentStart","agent_id":"a1","agent_type":"Explore"})",
      R"({"hook_event_name":"PreToolUse","agent_id":"","tool_name":"Bash"})",
      R"({"hook_event_name":"PreToolUse","agent_id":12345678,"tool_name":"Bash"})",
      R"({"hook_event_name":"pretooluse","agent_id":"a1"})",
      R"({"agent_id":"a1","tool_name":"Bash"})",
      R"([{"hook_event_name":"PreToolUse","agent_id":"a1"}])",
      R"({"hook_event_name":"PreToolUse","agent_id":"a1")",
      "",
  };
  for (const auto& text : not_captured_events) subagent_capture(text);
  EXPECT_TRUE(requests().empty());

  const std::string sub_agent_call = R"({"hook_event_name":"PreToolUse","agent_id":"a1","tool_name":"Bash"})";
  for (const char* off : {"0", "off", "false", "False"}) {
    env.set("TAVRIN_SUBAGENT_CAPTURE", off);
    subagent_capture(sub_agent_call);
  }
  env.unset("TAVRIN_SUBAGENT_CAPTURE");
  for (const char* key : {"<unset>", ""}) {
    if (std::string(key) == "<unset>") env.unset("TAVRIN_API_KEY");
    else env.set("TAVRIN_API_KEY", key);
    subagent_capture(sub_agent_call);
  }
  EXPECT_TRUE(requests().empty());

  // Any other value of the switch, the empty one included, keeps the capture on.
  env.set("TAVRIN_API_KEY", "tv_testkey");
  for (const char* on : {"", "1", "OFF", " off"}) {
    env.set("TAVRIN_SUBAGENT_CAPTURE", on);
    subagent_capture(sub_agent_call);
  }
  EXPECT_EQ(requests().size(), 4u);
}

TEST_F(SubagentCaptureTest, AFailedWriteEndsQuietly) {
  const std::string sub_agent_call = R"({"hook_event_name":"PreToolUse","agent_id":"a1","tool_name":"Bash"})";
  env.set("TAVRIN_URL", "http://127.0.0.1:" + std::to_string(test::refused_port()));
  EXPECT_NO_THROW(subagent_capture(sub_agent_call));
  server = test::start_http_server([](const RecordedRequest&) { return ScriptedAnswer{500, "not json"}; });
  env.set("TAVRIN_URL", test::server_base_url(*server));
  EXPECT_NO_THROW(subagent_capture(sub_agent_call));
  EXPECT_EQ(requests().size(), 1u);  // one attempt, no retry
}

}  // namespace
}  // namespace tavrin
