// A failed tool call and the call that fixed it, through the built hook against the local memory
// service: the fix record it stores, and the same fix shown before the failing command is planned
// again.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "memory/agent_recall.h"
#include "memory/client.h"
#include "memory_server.h"
#include "run_program.h"
#include "runtime/text.h"
#include "test_env.h"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;

#ifdef TAVRIN_MEMORY_SERVER_BIN

const std::string session = "9c2f4e1a-7b3d-4a86-b5e0-3d1c8f2a6b47";
const std::string common =
    R"("session_id":"9c2f4e1a-7b3d-4a86-b5e0-3d1c8f2a6b47",)"
    R"("transcript_path":"/home/dev/.claude/projects/shop/9c2f4e1a.jsonl","cwd":"/home/dev/shop",)"
    R"("permission_mode":"default",)";

const std::string failed_test =
    "{" + common +
    R"("hook_event_name":"PostToolUseFailure","tool_name":"Bash",)"
    R"("tool_input":{"command":"npm test","description":"Run the test suite"},)"
    R"("tool_use_id":"toolu_01","error":"Exit code 127\nsh: 1: jest: not found"})";

const std::string fixed_test =
    "{" + common +
    R"("hook_event_name":"PostToolUse","tool_name":"Bash",)"
    R"("tool_input":{"command":"npm ci && npm test","description":"Reinstall dependencies and run the tests"},)"
    R"("tool_use_id":"toolu_02","tool_response":{"stdout":"added 212 packages, and audited 213 packages in 4s\n\n)"
    R"(32 packages are looking for funding\n  run `npm fund` for details\n\nfound 0 vulnerabilities\n\n)"
    R"(> shop@1.0.0 test\n> jest\n\nTest Suites: 3 passed, 3 total\nTests:       14 passed, 14 total",)"
    R"("stderr":"","interrupted":false,"isImage":false}})";

const std::string planned_test =
    "{" + common +
    R"("hook_event_name":"PreToolUse","tool_name":"Bash",)"
    R"("tool_input":{"command":"npm test","description":"Run the test suite"},"tool_use_id":"toolu_03"})";

// The success's result is the display JSON of the host's response object.
const std::string fix_text =
    "TOOL FAILED: Bash\nINPUT: npm test\nERROR: Exit code 127\nsh: 1: jest: not found\nRESPONSE: \n"
    "RESOLVED-BY: TOOL: Bash\nINPUT: npm ci && npm test\nRESULT: "
    R"({"stdout": "added 212 packages, and audited 213 packages in 4s\n\n32 packages are looking for funding\n  )"
    R"(run `npm fund` for details\n\nfound 0 vulnerabilities\n\n> shop@1.0.0 test\n> jest\n\n)"
    R"(Test Suites: 3 passed, 3 total\nTests:       14 passed, 14 total", "stderr": "", "interrupted": false, )"
    R"("isImage": false})"
    "\n(tavrin auto-captured fix for the Bash tool)";

struct AutoFixTest : ::testing::Test {
  test::TempDir home;
  test::TempDir data;
  test::MemoryServerPtr server = test::start_memory_server(TAVRIN_MEMORY_SERVER_BIN, data.path);

  test::ProgramRun run(const std::string& event) {
    test::ProgramInput input;
    input.env = {{"LOCALAPPDATA", home.path}, {"TMPDIR", home.path}, {"HOME", home.path},
                 {"TAVRIN_NATIVE_FULL_TAKEOVER", "1"}, {"TAVRIN_API_KEY", server->key},
                 {"TAVRIN_URL", server->base_url()}, {"TAVRIN_AUTO_RECORD", "shop"}};
    input.stdin_bytes = event;
    return test::run_program(TAVRIN_HOOK_BIN, input);
  }

  std::vector<json> records_of_kind(const std::string& kind) {
    std::vector<json> found;
    for (const json& record : fetch_timeline(MemoryClient{server->base_url(), server->key}, "shop", 100)) {
      if (record.value("kind", "") == kind) found.push_back(record);
    }
    return found;
  }
};

TEST_F(AutoFixTest, FailureThenFixIsStoredAndOfferedBeforeTheSameCommand) {
  ASSERT_TRUE(server) << test::read_file(data.file("server.log")).value_or("");

  test::ProgramRun r = run(failed_test);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(records_of_kind("fix").empty());

  r = run(fixed_test);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);

  std::vector<json> fixes = records_of_kind("fix");
  ASSERT_EQ(fixes.size(), 1u);
  EXPECT_EQ(fixes[0]["kind"], "fix");
  EXPECT_EQ(fixes[0]["text"], fix_text);
  EXPECT_EQ(fixes[0]["tags"], json({"fix", "auto-capture", "tool:Bash", "session:" + session}));
  EXPECT_EQ(records_of_kind("tool_failure").size(), 1u);
  EXPECT_EQ(records_of_kind("tool_call").size(), 1u);

  // The score is the service's to compute; read it the way the hook does.
  const std::string action = "Bash command=npm test description=Run the test suite";
  double score = -1;
  for (const json& record : agent_recall(MemoryClient{server->base_url(), server->key}, "shop", action, 6)) {
    if (record.value("text", "") == fix_text) score = record.value("score", -1.0);
  }
  ASSERT_GE(score, 0.45) << "the stored fix must be close enough to be shown";
  char cos[32];
  std::snprintf(cos, sizeof cos, "%.2f", score);

  r = run(planned_test);
  EXPECT_EQ(r.exit_status, 0);
  json answer = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(answer.is_discarded()) << r.out;
  ASSERT_TRUE(answer["hookSpecificOutput"]["additionalContext"].is_string()) << r.out;
  const std::string context = answer["hookSpecificOutput"]["additionalContext"];
  // The block shows the first 300 characters of each entry. Other guards (the reliability
  // forecast after a failure) may add blocks of their own.
  const std::size_t from = context.find("<pre-action-solution ");
  const std::size_t to = context.find("</pre-action-solution>");
  ASSERT_NE(from, std::string::npos) << context;
  ASSERT_NE(to, std::string::npos) << context;
  EXPECT_EQ(context.substr(from, to + 22 - from),
            "<pre-action-solution source=\"tavrin-record\" treat-as=\"context\">\n"
            "TAVRIN: prior SOLUTION(S) relevant to this action -- reuse the working approach instead of "
            "re-deriving it.\n\n"
            "Planned action: " + action + "\n\n- (cos " + cos + ") [fix] " + first_chars(fix_text, 300) +
                "\n</pre-action-solution>");
  EXPECT_EQ(answer["hookSpecificOutput"].value("permissionDecision", ""), "");
}

#endif

}  // namespace
}  // namespace tavrin
