// The building blocks through --selftest: exact outputs for given JSON on standard input.
#include <gtest/gtest.h>

#include "run_program.h"
#include "test_env.h"

namespace tavrin {
namespace {

test::ProgramRun selftest(const std::string& operation, const std::string& input,
                          std::vector<std::pair<std::string, std::string>> env = {}) {
  test::ProgramInput in;
  in.args = {"--selftest", operation};
  in.env = std::move(env);
  in.stdin_bytes = input;
  return test::run_program(TAVRIN_HOOK_BIN, in);
}

TEST(Selftest, Operations) {
  const std::string pem = "-----BEGIN RSA PRIVATE KEY-----\\nMIIEow\\nabc\\n-----END RSA PRIVATE KEY-----";
  struct Case { std::string operation; std::string input; std::string out; };
  const Case cases[] = {
      {"redact", R"({"text":"key: )" + pem + R"( end"})", "key: [REDACTED:PRIVATE_KEY_PEM] end"},
      {"redact", R"({"text":"password='abcdefgh' and pwd=short"})",
       "password='[REDACTED:PASSWORD_FIELD]' and pwd=short"},
      {"redact", R"({"other":1})", ""},
      {"json", "", "null"},
      {"json", "not json", "null"},
      {"json", R"({"value":{"a":1,"b":[true,null],"c":"\u00e9\ud83d\ude00","d":0.0}})",
       R"({"a": 1, "b": [true, null], "c": "\u00e9\ud83d\ude00", "d": 0.0})"},
      {"summarize", R"({"tool":"Grep","input":{"pattern":"it's","path":"src"}})", R"(Grep "it's" in src)"},
      {"summarize", R"({"tool":"Edit","input":{}})", "Edit "},
      {"summarize", R"({"tool":5,"input":"just text"})", R"("just text")"},
      {"build_record", R"({"hook_event_name":"Notification"})", ""},
      {"build_record", R"({"hook_event_name":"UserPromptSubmit","session_id":"abc","prompt":"hello"})",
       R"({"kind": "user_prompt", "text": "USER PROMPT: hello", "tags": ["claude-code", "session:abc"]})"},
      {"build_record", R"({"hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"ls"},"tool_response":"a\nb"})",
       R"({"kind": "tool_call", "text": "TOOL: Bash\nINPUT: ls\nRESULT: a\nb", "tags": ["claude-code", "tool:Bash"]})"},
      {"recall_block", R"({"records":[]})", ""},
      {"no-such-operation", R"({"text":"x"})", ""},
  };
  for (const auto& c : cases) {
    test::ProgramRun r = selftest(c.operation, c.input);
    EXPECT_EQ(r.out, c.out) << c.operation << " " << c.input;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
  }
}

TEST(Selftest, RedactionSwitchApplies) {
  const std::string input = R"({"tool":"Bash","input":{"command":"export TOKEN=abcdefgh12345"}})";
  EXPECT_EQ(selftest("summarize", input).out, "export TOKEN=[REDACTED:PASSWORD_FIELD]");
  EXPECT_EQ(selftest("summarize", input, {{"TAVRIN_REDACT", "Off"}}).out, "export TOKEN=abcdefgh12345");
  EXPECT_EQ(selftest("summarize", input, {{"TAVRIN_REDACT", " off"}}).out, "export TOKEN=[REDACTED:PASSWORD_FIELD]");
}

TEST(Selftest, DeepNestingAndUnreadableInput) {
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  test::ProgramRun r = selftest("json", R"({"value":)" + deep + "}");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, deep);
  r = selftest("summarize", R"({"tool":"Custom","input":{"x":)" + deep + "}}");
  EXPECT_EQ(r.out, R"({"x": )" + std::string(294, '[') + "...");

  test::TempDir dir;
  test::ProgramInput in;
  in.args = {"--selftest", "json"};
  in.stdin_path = dir.path;  // a directory cannot be read: the input is empty, so null
  EXPECT_EQ(test::run_program(TAVRIN_HOOK_BIN, in).out, "null");
}

}  // namespace
}  // namespace tavrin
