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

// One line of each kind of secret, as a .env file or a command's output has them: the line
// and what redaction leaves of it. Tokens are assembled so that none is written out whole.
struct SecretLine {
  std::string label;
  std::string line;
  std::string redacted;
};

std::vector<SecretLine> secret_lines() {
  const std::string fill = "Ab3Xk9Qz7Lm2Pw5Rt8Ab3Xk9Qz7Lm2Pw5Rt8Ab3Xk9Qz7Lm2";
  auto m = [](const std::string& label) { return "[REDACTED:" + label + "]"; };
  const std::string pem_begin = std::string("-----BEGIN ") + "RSA PRIVATE KEY-----";
  const std::string pem_end = std::string("-----END ") + "RSA PRIVATE KEY-----";
  return {
      {"ANTHROPIC_KEY", "sk-ant-api03-" + fill, m("ANTHROPIC_KEY")},
      {"OPENAI_KEY", "sk-proj-" + fill, m("OPENAI_KEY")},
      {"TAVRIN_KEY", "tv_" + fill.substr(0, 32), m("TAVRIN_KEY")},
      {"GITHUB_TOKEN", "ghp_" + fill.substr(0, 36), m("GITHUB_TOKEN")},
      {"GITLAB_TOKEN", "glpat-" + fill.substr(0, 20), m("GITLAB_TOKEN")},
      {"SLACK_TOKEN", "xoxb-1234567890-" + fill.substr(0, 24), m("SLACK_TOKEN")},
      {"AWS_ACCESS_KEY", "AKIA" + std::string("IOSFODNN7EXAMPLE"), m("AWS_ACCESS_KEY")},
      {"GOOGLE_API_KEY", "AIza" + fill.substr(0, 35), m("GOOGLE_API_KEY")},
      {"STRIPE_KEY", "sk_live_" + fill.substr(0, 24), m("STRIPE_KEY")},
      {"HF_TOKEN", "hf_" + fill.substr(0, 34), m("HF_TOKEN")},
      {"JWT", "eyJ" + fill.substr(0, 20) + ".eyJ" + fill.substr(0, 30) + "." + fill, m("JWT")},
      {"BEARER_TOKEN", "Bearer " + fill.substr(0, 30), m("BEARER_TOKEN")},
      {"BASIC_AUTH", "Basic " + std::string("dXNlcjpwYXNzd29yZA=="), m("BASIC_AUTH")},
      {"PASSWORD_FIELD", "password=Hunter2Hunter2xyz", "password=" + m("PASSWORD_FIELD")},
      {"URL_CREDENTIAL", "postgres://app:Hunter2Hunter2@db:5432/app", "postgres://app:" + m("URL_CREDENTIAL") + "@db:5432/app"},
      {"PRIVATE_KEY_PEM", pem_begin + "\n" + fill + "\n" + pem_end, m("PRIVATE_KEY_PEM")},
  };
}

// A JSON tool response is shown as display JSON, where a line break is the two characters
// "\n": a secret at the start of a line follows the letter n there and has no word boundary
// in front of it. Every kind is hidden anyway, in a file read, in command output and in a
// failure's error and response.
TEST(RecordBuilder, SecretsAtTheStartOfALineOfAJsonResponse) {
  test::ScopedEnv env;
  env.unset("TAVRIN_REDACT");
  for (const auto& s : secret_lines()) {
    const std::string content = "A=1\n" + s.line + "\nB=2\n";
    const std::string shown = "A=1\n" + s.redacted + "\nB=2\n";
    json read = {{"hook_event_name", "PostToolUse"}, {"tool_name", "Read"}, {"tool_input", {{"file_path", ".env"}}},
                 {"tool_response", {{"file", {{"content", content}}}}}};
    EXPECT_EQ(build(read.dump()).text,
              "TOOL: Read\nINPUT: Read .env\nRESULT: " + display_json({{"file", {{"content", shown}}}}))
        << s.label;

    json bash = {{"hook_event_name", "PostToolUse"}, {"tool_name", "Bash"}, {"tool_input", {{"command", "env"}}},
                 {"tool_response", {{"stdout", content}, {"stderr", ""}}}};
    EXPECT_EQ(build(bash.dump()).text,
              "TOOL: Bash\nINPUT: env\nRESULT: " + display_json({{"stdout", shown}, {"stderr", ""}}))
        << s.label;

    json failure = {{"hook_event_name", "PostToolUseFailure"}, {"tool_name", "Bash"}, {"tool_input", {{"command", "env"}}},
                    {"error", {{"message", content}}}, {"tool_response", json::array({content})}};
    MemoryRecord r = build(failure.dump());
    EXPECT_EQ(r.text, "TOOL FAILED: Bash\nINPUT: env\nERROR: " + display_json({{"message", shown}}) +
                          "\nRESPONSE: " + display_json(json::array({shown})))
        << s.label;
    EXPECT_EQ(r.meta["error"], display_json({{"message", shown}})) << s.label;
  }
}

// A member name and its value are separate strings, so only the whole display text shows the
// field; and a response without secrets is shown byte for byte as before.
TEST(RecordBuilder, JsonResponsesAreRedactedWholeTooAndOtherwiseKept) {
  test::ScopedEnv env;
  env.unset("TAVRIN_REDACT");
  json event = {{"hook_event_name", "PostToolUse"}, {"tool_name", "WebFetch"}, {"tool_input", {{"url", "https://h/"}}},
                {"tool_response", {{"config", {{"password", "Hunter2Hunter2xyz"}, {"user", "bob"}}}}}};
  EXPECT_EQ(build(event.dump()).text,
            "TOOL: WebFetch\nINPUT: WebFetch https://h/\nRESULT: {\"config\": {\"password\": \"[REDACTED:PASSWORD_FIELD]\", "
            "\"user\": \"bob\"}}");

  const json plain = {{"stdout", "line one\nline two\tcaf\xC3\xA9 \xF0\x9F\x98\x80\n"},
                      {"nested", {{"n", 1.5}, {"list", {true, nullptr, "x\\y \"q\""}}}},
                      {"interrupted", false}};
  event = {{"hook_event_name", "PostToolUse"}, {"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}}},
           {"tool_response", plain}};
  EXPECT_EQ(build(event.dump()).text, "TOOL: Bash\nINPUT: ls\nRESULT: " + display_json(plain));
}

// The task title is free text the agent wrote, like the description.
TEST(RecordBuilder, TaskTitlesAreRedacted) {
  test::ScopedEnv env;
  env.unset("TAVRIN_REDACT");
  const std::string token = "ghp_" + std::string("Ab3Xk9Qz7Lm2Pw5Rt8Ab3Xk9Qz7Lm2Pw5Rt8");
  MemoryRecord r = build(json{{"hook_event_name", "TaskCreated"}, {"task_id", "t1"}, {"task_title", "Rotate " + token},
                              {"task_description", "replace " + token}}.dump());
  EXPECT_EQ(r.text, "TASK CREATED: Rotate [REDACTED:GITHUB_TOKEN]: replace [REDACTED:GITHUB_TOKEN]");
  EXPECT_EQ(r.meta["task_title"], "Rotate [REDACTED:GITHUB_TOKEN]");
  r = build(json{{"hook_event_name", "TaskCompleted"}, {"task_title", "Rotate " + token}}.dump());
  EXPECT_EQ(r.text, "TASK COMPLETED: Rotate [REDACTED:GITHUB_TOKEN]");
}

TEST(RecordBuilder, CwdTags) {
  struct Case { std::string cwd; std::string tag; };
  const Case cases[] = {{"/home/u/proj", "proj"}, {"/home/u/proj///", "proj"}, {"/", "root"},
                        {"\\\\", "root"}, {"C:\\work\\proj\\", "proj"}, {"rel", "rel"}, {"a/b\\c", "c"}};
  for (const auto& c : cases) EXPECT_EQ(cwd_tag_value(c.cwd), c.tag) << c.cwd;
}

}  // namespace
}  // namespace tavrin
