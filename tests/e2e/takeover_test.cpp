// The full takeover through the built hook against an in-test memory service: the exact records
// that leave the machine.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "http_test_server.h"
#include "run_program.h"
#include "test_env.h"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using test::ProgramRun;
using test::ScriptedAnswer;

struct TakeoverTest : ::testing::Test {
  test::TempDir home;
  test::TestHttpServerPtr service = test::start_http_server([](const auto&) { return ScriptedAnswer{200, "{}"}; });

  ProgramRun run(const std::string& stdin_bytes, std::vector<std::pair<std::string, std::string>> extra = {},
                 std::vector<std::string> args = {}) {
    test::ProgramInput input;
    input.args = std::move(args);
    input.env = {{"LOCALAPPDATA", home.path}, {"TMPDIR", home.path}, {"HOME", home.path},
                 {"TAVRIN_NATIVE_FULL_TAKEOVER", "1"}, {"TAVRIN_API_KEY", "tv_test_key"},
                 {"TAVRIN_URL", test::server_base_url(*service) + "/"}};
    test::override_env(input.env, extra);
    input.stdin_bytes = stdin_bytes;
    return test::run_program(TAVRIN_HOOK_BIN, input);
  }

  // The writes only: the post-tool follow-ups also read the timeline after a successful call.
  std::vector<test::RecordedRequest> requests() {
    auto all = test::server_requests(*service);
    std::erase_if(all, [](const test::RecordedRequest& r) { return r.method != "POST"; });
    return all;
  }
};

const std::string post_tool_use =
    R"({"hook_event_name":"PostToolUse","session_id":"sess-12345678","cwd":"/w/proj","tool_name":"Bash",)"
    R"("tool_input":{"command":"echo hi"},"tool_response":{"stdout":"hi\n","exit_code":0}})";

TEST_F(TakeoverTest, RecordsTheEventWithItsExactBody) {
  ProgramRun r = run(post_tool_use, {{"TAVRIN_AUTO_RECORD", " team/proj:14 "}});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/v1/records/proj");
  EXPECT_EQ(sent[0].api_key, "tv_test_key");
  std::regex body(
      R"(\{"items":\[\{"id":"cc-[0-9]{13}-[0-9a-f]{8}","kind":"tool_call",)"
      R"("text":"TOOL: Bash\\nINPUT: echo hi\\nRESULT: \{\\"stdout\\": \\"hi\\\\n\\", \\"exit_code\\": 0\}",)"
      R"("tags":\["claude-code","session:sess-123","cwd:proj","tool:Bash"\],"ts":[0-9]{13},)"
      R"("meta":\{"event":"PostToolUse","session_id":"sess-12345678","cwd":"/w/proj","tool":"Bash","success":true\},)"
      R"("ttlDays":14\}\]\})");
  EXPECT_TRUE(std::regex_match(sent[0].body, body)) << sent[0].body;
}

TEST_F(TakeoverTest, NamespaceAndLifetimeFromTheSetting) {
  struct Case { std::string setting; std::string target; bool ttl; };
  const Case cases[] = {
      {"<unset>", "/v1/records/claude_code", false},
      {"myproj:0", "/v1/records/myproj%3A0", false},
      {"a/b/c:3", "/v1/records/b%2Fc", true},
  };
  for (const auto& c : cases) {
    service = test::start_http_server([](const auto&) { return ScriptedAnswer{200, "{}"}; });
    run(R"({"hook_event_name":"SessionEnd","end_reason":"logout"})", {{"TAVRIN_AUTO_RECORD", c.setting}});
    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u) << c.setting;
    EXPECT_EQ(sent[0].target, c.target);
    EXPECT_EQ(sent[0].body.find("\"ttlDays\":3}") != std::string::npos, c.ttl) << sent[0].body;
  }
}

TEST_F(TakeoverTest, HostFieldNamesComeFirstAndEarlierNamesStillCount) {
  // The host sends "reason" and "task_subject"; earlier events carried "end_reason" and "task_title".
  struct Case { std::string event; std::string text; std::string meta; };
  const Case cases[] = {
      {R"({"hook_event_name":"SessionEnd","reason":"prompt_input_exit"})", "SESSION END reason=prompt_input_exit",
       R"("end_reason":"prompt_input_exit")"},
      {R"({"hook_event_name":"SessionEnd","end_reason":"logout"})", "SESSION END reason=logout",
       R"("end_reason":"logout")"},
      {R"({"hook_event_name":"SessionEnd","reason":"clear","end_reason":"logout"})", "SESSION END reason=clear",
       R"("end_reason":"clear")"},
      {R"({"hook_event_name":"TaskCreated","task_id":"1","task_subject":"Ship it","task_description":"all"})",
       "TASK CREATED: Ship it: all", R"("task_title":"Ship it")"},
      {R"({"hook_event_name":"TaskCompleted","task_id":"1","task_subject":"Ship it"})", "TASK COMPLETED: Ship it",
       R"("task_id":"1")"},
  };
  for (const auto& c : cases) {
    service = test::start_http_server([](const auto&) { return ScriptedAnswer{200, "{}"}; });
    run(c.event);
    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u) << c.event;
    json item = json::parse(sent[0].body)["items"][0];
    EXPECT_EQ(item["text"], c.text) << c.event;
    EXPECT_NE(item["meta"].dump().find(c.meta), std::string::npos) << item["meta"].dump();
  }
}

TEST_F(TakeoverTest, CachesStayOutOfAStateDirectoryThatIsNotOursAlone) {
  // HOME unset: the state directory is the per-user name under the temporary directory, which
  // anyone could have made first.
  struct Case { const char* name; mode_t mode; bool other_owner; bool written; };
  const Case cases[] = {{"ours alone", 0700, false, true},
                        {"world-writable", 0777, false, false},
                        {"another user's", 0700, true, false}};
  for (const auto& c : cases) {
    if (c.other_owner && ::geteuid() != 0) continue;  // only root can give a directory away
    test::TempDir tmp;
    const std::string dir = tmp.path + "/tavrin-record-" + std::to_string(::geteuid());
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0);
    }
    service = test::start_http_server([](const auto&) { return ScriptedAnswer{200, "{}"}; });
    ProgramRun r = run(post_tool_use, {{"LOCALAPPDATA", "<unset>"}, {"HOME", "<unset>"}, {"TMPDIR", tmp.path}});
    EXPECT_EQ(r.exit_status, 0) << c.name;
    EXPECT_EQ(requests().size(), 1u) << c.name;  // the record still goes out
    std::size_t files = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* entry = ::readdir(d)) files += entry->d_name[0] != '.';
      ::closedir(d);
    }
    EXPECT_EQ(files > 0, c.written) << c.name;
  }
}

TEST_F(TakeoverTest, NothingWithoutAnApiKey) {
  for (std::string key : {"<unset>", ""}) {
    ProgramRun r = run(R"({"hook_event_name":"SessionStart","source":"startup"})",
                       {{"TAVRIN_API_KEY", key}, {"TAVRIN_NATIVE_DEBUG", "1"}, {"TAVRIN_AUTO_RECALL", "5"}});
    EXPECT_EQ(r.out, "");
    // Only the entry point's own line: the takeover returns before anything else.
    EXPECT_EQ(r.err, "[tavrin-native] TAVRIN_NATIVE_FULL_TAKEOVER on -> daemon-less in-binary path\n");
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(TakeoverTest, StageFlags) {
  struct Case { std::vector<std::string> args; bool records; };
  const Case cases[] = {{{}, true}, {{"--record-only"}, true}, {{"--context-only"}, false},
                        {{"--context-only", "--record-only"}, true}};
  for (const auto& c : cases) {
    service = test::start_http_server([](const auto&) { return ScriptedAnswer{200, "{}"}; });
    ProgramRun r = run(post_tool_use, {}, c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(requests().size(), c.records ? 1u : 0u) << (c.args.empty() ? "no flag" : c.args[0]);
  }
}

TEST_F(TakeoverTest, PlannedToolUsesAreNeverRecorded) {
  ProgramRun r = run(R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})",
                     {}, {"--record-only"});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(requests().empty());
}

TEST_F(TakeoverTest, DebugLines) {
  ProgramRun r = run("{oops", {{"TAVRIN_NATIVE_DEBUG", "1"}});
  EXPECT_NE(r.err.find("[tavrin-native] takeover: event parse FAILED: "), std::string::npos) << r.err;
  EXPECT_TRUE(requests().empty());
  r = run(post_tool_use, {{"TAVRIN_NATIVE_DEBUG", "1"}, {"TAVRIN_AUTO_RECORD", "p"}}, {"--context-only"});
  EXPECT_NE(r.err.find("[tavrin-native] takeover: name=PostToolUse ns=p emit_context=true do_record=false\n"),
            std::string::npos) << r.err;
}

// Debug lines that quote the event redact what they quote: the parser's message on a broken
// event and the event name.
TEST_F(TakeoverTest, DebugLinesHideSecretsOfTheEvent) {
  const std::string token = "ghp_" + std::string("Ab3Xk9Qz7Lm2Pw5Rt8Ab3Xk9Qz7Lm2Pw5Rt8");
  const std::string broken[] = {
      R"({"hook_event_name":"UserPromptSubmit","prompt":")" + token,  // cut off inside a string
      R"({"hook_event_name":"PostToolUse","x": )" + token + "}",      // a bare word
      R"({"hook_event_name":"PostToolUse","tool_response":{"stdout":"password=Hunter2Hunter2xyz)" "\x01\"}}",
  };
  for (const auto& event : broken) {
    ProgramRun r = run(event, {{"TAVRIN_NATIVE_DEBUG", "1"}});
    EXPECT_NE(r.err.find("[tavrin-native] takeover: event parse FAILED: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Ab3Xk9Qz7Lm2"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Hunter2Hunter2"), std::string::npos) << r.err;
  }
  ProgramRun r = run(R"({"hook_event_name":")" + token + R"("})", {{"TAVRIN_NATIVE_DEBUG", "1"}});
  EXPECT_NE(r.err.find("[tavrin-native] takeover: name=[REDACTED:GITHUB_TOKEN] ns="), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Ab3Xk9Qz7Lm2"), std::string::npos) << r.err;
}

TEST_F(TakeoverTest, UnreachableServiceCostsNothingVisible) {
  ProgramRun r = run(post_tool_use, {{"TAVRIN_URL", "http://127.0.0.1:" + std::to_string(test::refused_port())}});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);
  r = run(post_tool_use, {{"TAVRIN_URL", ""}});
  EXPECT_EQ(r.exit_status, 0);
}

TEST_F(TakeoverTest, HostileEventsAreRecordedOrSkippedWithoutHarm) {
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  const std::string events[] = {
      R"({"hook_event_name":"PostToolUse","tool_name":"Custom","tool_input":{"x":)" + deep + "}}",
      R"({"hook_event_name":"Stop","transcript_path":")" + home.path + R"("})",
      R"({"hook_event_name":"Stop","transcript_path":"/nonexistent/t.jsonl"})",
      R"({"hook_event_name":"PostToolUseFailure","tool_name":"Bash","error":{"deep":)" + deep + "}}",
  };
  for (const auto& e : events) {
    ProgramRun r = run(e);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "");
  }
  // The two Stops are recorded; the events nested past the reader's bound are not events.
  EXPECT_EQ(requests().size(), 2u);
}

// Fields that used to be stored as the host sent them (model, source, end reason, agent type)
// pass redaction as the texts do; so does every other field of every record kind.
TEST_F(TakeoverTest, EveryStoredFieldIsRedacted) {
  const std::string secret = "ghp_1a2B3c4D5e6F7g8H9i0J1k2L3m4N5o6P7q8R";
  const std::string events[] = {
      R"({"hook_event_name":"SessionStart","session_id":"s-1","cwd":"/w/p","source":"resume )" + secret +
          R"(","model":")" + secret + R"("})",
      R"({"hook_event_name":"SessionEnd","session_id":"s-1","cwd":"/w/p","reason":")" + secret + R"("})",
      R"({"hook_event_name":"SessionEnd","session_id":"s-1","cwd":"/w/p","end_reason":")" + secret + R"("})",
      R"({"hook_event_name":"SubagentStart","session_id":"s-1","cwd":"/w/p","agent_type":")" + secret +
          R"(","agent_id":")" + secret + R"(","prompt":"x"})",
      R"({"hook_event_name":"SubagentStop","session_id":"s-1","cwd":"/w/p","agent_type":")" + secret + R"("})",
      R"({"hook_event_name":"TaskCompleted","session_id":"s-1","cwd":"/w/p","task_id":")" + secret +
          R"(","task_subject":"t"})",
      R"({"hook_event_name":"PostToolUse","session_id":")" + secret + R"(","cwd":"/w/)" + secret +
          R"(","tool_name":")" + secret + R"(","tool_input":{"command":"ls"},"tool_response":"ok"})",
  };
  for (const std::string& event : events) {
    ProgramRun r = run(event);
    EXPECT_EQ(r.exit_status, 0);
  }
  std::size_t records = 0;
  for (const auto& request : requests()) {
    EXPECT_EQ(request.body.find(secret), std::string::npos) << request.body;
    if (request.body.find(R"("items")") == std::string::npos) continue;  // a recall query, not a record
    ++records;
    EXPECT_NE(request.body.find("[REDACTED:GITHUB_TOKEN]"), std::string::npos) << request.body;
  }
  EXPECT_EQ(records, std::size(events));
}

}  // namespace
}  // namespace tavrin
