#include "capture/record.h"

#include <gtest/gtest.h>

#include "capture/json_display.h"
#include "test_env.h"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;

MemoryRecord build(const std::string& event_text) {
  auto event = parse_event(event_text);
  EXPECT_TRUE(event) << event_text;
  auto record = build_record(*event);
  EXPECT_TRUE(record) << event_text;
  return record.value_or(MemoryRecord{});
}

TEST(RecordBuilder, EveryEventKind) {
  struct Case { std::string event; std::string kind; std::string text; std::string tags; std::string meta; };
  const Case cases[] = {
      {R"({"hook_event_name":"UserPromptSubmit","session_id":"abcdefghijk","cwd":"/home/u/proj","prompt":"fix the build"})",
       "user_prompt", "USER PROMPT: fix the build", R"(["claude-code","session:abcdefgh","cwd:proj"])",
       R"({"event":"UserPromptSubmit","session_id":"abcdefghijk","cwd":"/home/u/proj"})"},
      {R"({"hook_event_name":"PostToolUse","session_id":"s1","tool_name":"Bash","tool_input":{"command":"ls"},"tool_response":{"stdout":"a"}})",
       "tool_call", "TOOL: Bash\nINPUT: ls\nRESULT: {\"stdout\": \"a\"}", R"(["claude-code","session:s1","tool:Bash"])",
       R"({"event":"PostToolUse","session_id":"s1","cwd":"","tool":"Bash","success":true})"},
      {R"({"hook_event_name":"PostToolUse","tool_name":"Read","tool_input":{"file_path":"/a"},"tool_response":"text"})",
       "tool_call", "TOOL: Read\nINPUT: Read /a\nRESULT: text", R"(["claude-code","tool:Read"])",
       R"({"event":"PostToolUse","session_id":"","cwd":"","tool":"Read","success":true})"},
      {R"({"hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})",
       "tool_call", "TOOL: Bash\nINPUT: ls\nRESULT: ", R"(["claude-code","tool:Bash"])",
       R"({"event":"PostToolUse","session_id":"","cwd":"","tool":"Bash","success":true})"},
      {R"({"hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"ls"},"tool_response":null})",
       "tool_call", "TOOL: Bash\nINPUT: ls\nRESULT: null", R"(["claude-code","tool:Bash"])",
       R"({"event":"PostToolUse","session_id":"","cwd":"","tool":"Bash","success":true})"},
      {R"({"hook_event_name":"PostToolUseFailure","tool_name":"Bash","tool_input":{"command":"make"},"error":"exit 2","tool_response":{"stderr":"no rule"}})",
       "tool_failure", "TOOL FAILED: Bash\nINPUT: make\nERROR: exit 2\nRESPONSE: {\"stderr\": \"no rule\"}",
       R"(["claude-code","tool:Bash","failure"])",
       R"({"event":"PostToolUseFailure","session_id":"","cwd":"","tool":"Bash","success":false,"error":"exit 2"})"},
      {R"({"hook_event_name":"PostToolUseFailure","tool_name":"Bash","tool_input":{"command":"x"},"error":false,"tool_response":0})",
       "tool_failure", "TOOL FAILED: Bash\nINPUT: x\nERROR: \nRESPONSE: ", R"(["claude-code","tool:Bash","failure"])",
       R"({"event":"PostToolUseFailure","session_id":"","cwd":"","tool":"Bash","success":false,"error":""})"},
      {R"({"hook_event_name":"SessionStart","session_id":"s","cwd":"/","source":"startup","model":"m1"})",
       "session_start", "SESSION START source=startup model=m1 cwd=/", R"(["claude-code","session:s","cwd:root"])",
       R"({"event":"SessionStart","session_id":"s","cwd":"/","source":"startup","model":"m1"})"},
      {R"({"hook_event_name":"SessionStart","source":3})",
       "session_start", "SESSION START source=unknown model=? cwd=", R"(["claude-code"])",
       R"({"event":"SessionStart","session_id":"","cwd":"","source":3,"model":null})"},
      {R"({"hook_event_name":"SessionEnd","cwd":"C:\\work\\proj\\","end_reason":"clear"})",
       "session_end", "SESSION END reason=clear", R"(["claude-code","cwd:proj"])",
       R"({"event":"SessionEnd","session_id":"","cwd":"C:\\work\\proj\\","end_reason":"clear"})"},
      {R"({"hook_event_name":"SessionEnd"})",
       "session_end", "SESSION END reason=unknown", R"(["claude-code"])",
       R"({"event":"SessionEnd","session_id":"","cwd":"","end_reason":null})"},
      {R"({"hook_event_name":"SessionEnd","reason":"prompt_input_exit","end_reason":"clear"})",
       "session_end", "SESSION END reason=prompt_input_exit", R"(["claude-code"])",
       R"({"event":"SessionEnd","session_id":"","cwd":"","end_reason":"prompt_input_exit"})"},
      {R"({"hook_event_name":"SubagentStart","agent_type":"explorer","agent_id":"a-1","prompt":"find it"})",
       "subagent_start", "SUBAGENT START type=explorer prompt=find it", R"(["claude-code","agent:explorer"])",
       R"({"event":"SubagentStart","session_id":"","cwd":"","agent_type":"explorer","agent_id":"a-1"})"},
      {R"({"hook_event_name":"SubagentStop"})",
       "subagent_stop", "SUBAGENT STOP type=?", R"(["claude-code","agent:?"])",
       R"({"event":"SubagentStop","session_id":"","cwd":"","agent_type":"?","agent_id":null})"},
      {R"({"hook_event_name":"TaskCreated","task_id":7,"task_title":"Ship","task_description":"all of it"})",
       "task_created", "TASK CREATED: Ship: all of it", R"(["claude-code"])",
       R"({"event":"TaskCreated","session_id":"","cwd":"","task_id":7,"task_title":"Ship"})"},
      {R"({"hook_event_name":"TaskCreated","task_id":"7","task_subject":"Ship","task_title":"old","task_description":"d"})",
       "task_created", "TASK CREATED: Ship: d", R"(["claude-code"])",
       R"({"event":"TaskCreated","session_id":"","cwd":"","task_id":"7","task_title":"Ship"})"},
      {R"({"hook_event_name":"TaskCompleted","task_title":"Ship"})",
       "task_completed", "TASK COMPLETED: Ship", R"(["claude-code"])",
       R"({"event":"TaskCompleted","session_id":"","cwd":"","task_id":null})"},
      {R"({"hook_event_name":"Stop","session_id":"full-session-id"})",
       "session_end", "ASSISTANT TURN END (session=full-session-id; no transcript text)",
       R"(["claude-code","session:full-ses"])", R"({"event":"Stop","session_id":"full-session-id","cwd":""})"},
  };
  test::ScopedEnv env;
  env.set("TAVRIN_REDACT", "off");
  for (const auto& c : cases) {
    MemoryRecord r = build(c.event);
    EXPECT_EQ(r.kind, c.kind) << c.event;
    EXPECT_EQ(r.text, c.text) << c.event;
    EXPECT_EQ(json(r.tags).dump(), c.tags) << c.event;
    EXPECT_EQ(r.meta.dump(), c.meta) << c.event;
  }
}

TEST(RecordBuilder, EventsWithoutARecord) {
  for (const char* text : {R"({"hook_event_name":"Notification"})", R"({})", R"([1])",
                           R"({"hook_event_name":"PreToolUse","tool_name":"Bash"})",
                           R"({"hook_event_name":"PostToolUse","tool_name":"mcp__tavrin__memory_search"})",
                           R"({"hook_event_name":"PostToolUseFailure","tool_name":"mcp__tavrin__memory_"})"}) {
    EXPECT_FALSE(build_record(*parse_event(text))) << text;
  }
  // Only the exact prefix with its trailing underscore marks a memory tool.
  EXPECT_TRUE(build_record(*parse_event(R"({"hook_event_name":"PostToolUse","tool_name":"mcp__tavrin__memory"})")));
}

TEST(RecordBuilder, TextsAreCutInCharacters) {
  test::ScopedEnv env;
  env.set("TAVRIN_REDACT", "off");
  std::string prompt;
  for (int i = 0; i < 1501; ++i) prompt += "\xC3\xA9";
  MemoryRecord r = build(json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", prompt}}.dump());
  std::string expected = "USER PROMPT: ";
  for (int i = 0; i < 1500; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(r.text, expected + "...");

  json failure = {{"hook_event_name", "PostToolUseFailure"}, {"tool_name", "Bash"}, {"error", std::string(700, 'e')}};
  r = build(failure.dump());
  EXPECT_EQ(r.meta["error"], std::string(240, 'e') + "...");
  EXPECT_NE(r.text.find("ERROR: " + std::string(600, 'e') + "...\nRESPONSE: "), std::string::npos);
}

TEST(RecordBuilder, CwdTags) {
  struct Case { std::string cwd; std::string tag; };
  const Case cases[] = {{"/home/u/proj", "proj"}, {"/home/u/proj///", "proj"}, {"/", "root"},
                        {"\\\\", "root"}, {"C:\\work\\proj\\", "proj"}, {"rel", "rel"}, {"a/b\\c", "c"}};
  for (const auto& c : cases) EXPECT_EQ(cwd_tag_value(c.cwd), c.tag) << c.cwd;
}

}  // namespace
}  // namespace tavrin
