// Prior solutions before a planned tool call, through the built hook: against a scripted memory
// service (exact answer bytes and request) and against the local memory service.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "http_test_server.h"
#include "memory/agent_recall.h"
#include "memory/client.h"
#include "memory_server.h"
#include "run_program.h"
#include "test_env.h"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using test::RecordedRequest;
using test::ScriptedAnswer;

// What the auto-fix capture writes after a failing `npm install` was followed by a working `npm ci`.
const std::string captured_fix_text =
    "TOOL FAILED: Bash\nINPUT: npm install\nERROR: npm ERR! ERESOLVE unable to resolve dependency tree\nRESPONSE: \n"
    "RESOLVED-BY: TOOL: Bash\nINPUT: npm ci\nRESULT: added 212 packages in 4s\n"
    "(tavrin auto-captured fix for the Bash tool)";
const std::vector<std::string> captured_fix_tags = {"fix", "auto-capture", "tool:Bash",
                                                    "session:5b1e0c7a-91d2-4f0e-8a63-2f4c9d0e7b11"};
const json captured_fix_meta = {{"tool", "Bash"}, {"auto_fix_capture", true},
                                {"session", "5b1e0c7a-91d2-4f0e-8a63-2f4c9d0e7b11"}, {"agent", ""}};

const std::string npm_install_event =
    R"({"session_id":"d4e8f2a1-3c5b-4e7d-9f60-1a2b3c4d5e6f","transcript_path":"/home/dev/.claude/projects/shop/d4e8f2a1.jsonl",)"
    R"("cwd":"/home/dev/shop","permission_mode":"default","hook_event_name":"PreToolUse","tool_name":"Bash",)"
    R"("tool_input":{"command":"npm install","description":"Install dependencies"}})";

std::vector<std::pair<std::string, std::string>> hook_env(const test::TempDir& home, const std::string& url,
                                                          const std::string& key) {
  return {{"LOCALAPPDATA", home.path}, {"TMPDIR", home.path}, {"HOME", home.path},
          {"TAVRIN_NATIVE_PRE_ACTION_RECALL", "1"}, {"TAVRIN_API_KEY", key}, {"TAVRIN_URL", url},
          {"TAVRIN_AUTO_RECORD", "shop"}};
}

// The state directory exists once a sidecar has run; without it the recall cache stays cold.
void create_state_dir_in(const test::TempDir& home) { ::mkdir((home.path + "/tavrin-record").c_str(), 0700); }

test::ProgramRun pre_tool_use(const test::TempDir& home, const std::string& url, const std::string& key) {
  test::ProgramInput input;
  input.env = hook_env(home, url, key);
  input.stdin_bytes = npm_install_event;
  return test::run_program(TAVRIN_HOOK_BIN, input);
}

TEST(SolutionRecallHook, AutoCapturedFixIsOfferedBeforeTheSameCommand) {
  test::TempDir home;
  create_state_dir_in(home);
  json records = json::array();
  records.push_back({{"id", "cc-1"}, {"kind", "tool_call"}, {"text", "TOOL: Bash\nINPUT: npm install\nRESULT: up to date"},
                     {"tags", {"claude-code", "tool:Bash"}}, {"ts", 1}, {"meta", json::object()}, {"namespace", "shop"},
                     {"score", 0.83}});
  records.push_back({{"id", "cc-2"}, {"kind", "fix"}, {"text", captured_fix_text}, {"tags", captured_fix_tags},
                     {"ts", 2}, {"meta", captured_fix_meta}, {"namespace", "shop"}, {"score", 0.7124}});
  // A fix nobody saw work is not offered for replay.
  records.push_back({{"id", "cc-3"}, {"kind", "fix"}, {"text", "RESOLVED-BY: rm -rf node_modules"},
                     {"tags", {"fix"}}, {"ts", 3}, {"meta", json::object()}, {"namespace", "shop"}, {"score", 0.9}});
  const std::string recall_answer = json{{"records", records}}.dump();
  auto service = test::start_http_server([&](const RecordedRequest& request) {
    if (request.target == "/v1/agent/recall") return ScriptedAnswer{200, recall_answer};
    if (request.target.find("/timeline") != std::string::npos) return ScriptedAnswer{200, R"({"records":[]})"};
    return ScriptedAnswer{200, "{}"};
  });

  const std::string expected =
      R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "additionalContext": )"
      R"("<pre-action-solution source=\"tavrin-record\" treat-as=\"context\">\n)"
      R"(TAVRIN: prior SOLUTION(S) relevant to this action -- reuse the working approach instead of re-deriving it.\n\n)"
      R"(Planned action: Bash command=npm install description=Install dependencies\n\n)"
      R"(- (cos 0.71) [fix] TOOL FAILED: Bash\nINPUT: npm install\nERROR: npm ERR! ERESOLVE unable to resolve dependency tree\n)"
      R"(RESPONSE: \nRESOLVED-BY: TOOL: Bash\nINPUT: npm ci\nRESULT: added 212 packages in 4s\n)"
      R"((tavrin auto-captured fix for the Bash tool)\n</pre-action-solution>"}})";
  test::ProgramRun r = pre_tool_use(home, test::server_base_url(*service), "tv_test_key");
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exit_status, 0);

  std::vector<RecordedRequest> recalls;
  for (auto& request : test::server_requests(*service)) {
    if (request.target == "/v1/agent/recall") recalls.push_back(request);
  }
  ASSERT_EQ(recalls.size(), 1u);
  EXPECT_EQ(recalls[0].body,
            R"({"query":"Bash command=npm install description=Install dependencies","namespace":"shop","top_k":6})");

  // The next process within 20 seconds answers the same from the recall cache, without asking.
  r = pre_tool_use(home, test::server_base_url(*service), "tv_test_key");
  EXPECT_EQ(r.out, expected);
  std::size_t asked = 0;
  for (auto& request : test::server_requests(*service)) asked += request.target == "/v1/agent/recall";
  EXPECT_EQ(asked, 1u);
}

#ifdef TAVRIN_MEMORY_SERVER_BIN

TEST(SolutionRecallHook, FixStoredInTheLocalServiceIsOffered) {
  test::TempDir home;
  test::TempDir data;
  test::MemoryServerPtr server = test::start_memory_server(TAVRIN_MEMORY_SERVER_BIN, data.path);
  ASSERT_TRUE(server) << test::read_file(data.file("server.log")).value_or("");
  const MemoryClient client{server->base_url(), server->key};

  write_record(client, "shop", "fix", captured_fix_text, captured_fix_tags, captured_fix_meta, std::nullopt);
  write_record(client, "shop", "fix", "npm install failed\nRESOLVED-BY: npm install --force", {"fix"}, json::object(),
               std::nullopt);

  // The score is the service's to compute; read it the way the hook does.
  const std::string action = "Bash command=npm install description=Install dependencies";
  double score = -1;
  for (const json& record : agent_recall(client, "shop", action, 6)) {
    if (record.value("text", "") == captured_fix_text) score = record.value("score", -1.0);
  }
  ASSERT_GE(score, 0.45) << "the stored fix must be close enough to be shown";
  char cos[32];
  std::snprintf(cos, sizeof cos, "%.2f", score);

  test::ProgramRun r = pre_tool_use(home, server->base_url(), server->key);
  const std::string block =
      "<pre-action-solution source=\"tavrin-record\" treat-as=\"context\">\n"
      "TAVRIN: prior SOLUTION(S) relevant to this action -- reuse the working approach instead of re-deriving it.\n\n"
      "Planned action: " + action + "\n\n- (cos " + cos + ") [fix] " + captured_fix_text + "\n</pre-action-solution>";
  json answer = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(answer.is_discarded()) << r.out;
  EXPECT_EQ(answer, (json{{"hookSpecificOutput", {{"hookEventName", "PreToolUse"}, {"additionalContext", block}}}}));
  EXPECT_EQ(r.exit_status, 0);
}

#endif

}  // namespace
}  // namespace tavrin
