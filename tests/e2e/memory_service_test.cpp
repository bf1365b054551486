// The hook against the local memory service: what the takeover records can be read back through
// the client's own operations.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "memory/client.h"
#include "memory_server.h"
#include "run_program.h"
#include "test_env.h"

#ifdef TAVRIN_MEMORY_SERVER_BIN

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;

struct MemoryServiceTest : ::testing::Test {
  test::TempDir home;
  test::TempDir data;
  test::MemoryServerPtr server = test::start_memory_server(TAVRIN_MEMORY_SERVER_BIN, data.path);

  void SetUp() override { ASSERT_TRUE(server) << test::read_file(data.file("server.log")).value_or(""); }

  MemoryClient client() const { return MemoryClient{server->base_url(), server->key}; }

  test::ProgramRun hook(const std::string& event, const std::string& ns) {
    test::ProgramInput input;
    input.env = {{"LOCALAPPDATA", home.path}, {"TMPDIR", home.path}, {"HOME", home.path},
                 {"TAVRIN_NATIVE_FULL_TAKEOVER", "1"}, {"TAVRIN_API_KEY", server->key},
                 {"TAVRIN_URL", server->base_url()}, {"TAVRIN_AUTO_RECORD", ns}};
    input.stdin_bytes = event;
    return test::run_program(TAVRIN_HOOK_BIN, input);
  }
};

TEST_F(MemoryServiceTest, RecordedEventsReadBackInOrder) {
  const std::string secret = "tv_" + std::string(36, 'Q');
  const std::string events[] = {
      R"({"hook_event_name":"SessionStart","session_id":"e2e-session","source":"startup","model":"m"})",
      R"({"hook_event_name":"UserPromptSubmit","session_id":"e2e-session","prompt":"use key )" + secret + R"( please"})",
      R"({"hook_event_name":"PostToolUse","session_id":"e2e-session","tool_name":"Bash","tool_input":{"command":"make test"},"tool_response":"ok"})",
      R"({"hook_event_name":"PostToolUseFailure","session_id":"e2e-session","tool_name":"Bash","tool_input":{"command":"make deploy"},"error":"exit 2"})",
  };
  for (const auto& e : events) {
    test::ProgramRun r = hook(e, "team/e2e:7");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_status, 0);
  }

  auto records = fetch_timeline(client(), "e2e", 10);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0]["kind"], "tool_failure");
  EXPECT_EQ(records[1]["kind"], "tool_call");
  EXPECT_EQ(records[2]["kind"], "user_prompt");
  EXPECT_EQ(records[3]["kind"], "session_start");
  EXPECT_EQ(records[2]["text"], "USER PROMPT: use key [REDACTED:TAVRIN_KEY] please");
  EXPECT_EQ(records[1]["tags"].dump(), R"(["claude-code","session:e2e-sess","tool:Bash"])");
  EXPECT_EQ(records[0]["meta"]["error"], "exit 2");

  auto stats = fetch_stats(client(), "e2e");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->record_count, 4);
  EXPECT_EQ(stats_count_by_kind(*stats, "tool_failure"), 1);
  EXPECT_EQ(stats_count_by_kind(*stats, "session_start"), 1);
  EXPECT_GT(stats->newest_ts, 0);
}

TEST_F(MemoryServiceTest, QueriesRankTheSimilarFailureFirst) {
  hook(R"({"hook_event_name":"PostToolUseFailure","tool_name":"Bash","tool_input":{"command":"git push origin main --force"},"error":"rejected"})", "q");
  hook(R"({"hook_event_name":"PostToolUseFailure","tool_name":"Bash","tool_input":{"command":"npm install left-pad"},"error":"404"})", "q");
  json body = json::object();
  body["text"] = "git push origin feature --force";
  body["kind"] = {"tool_failure"};
  body["topK"] = 10;
  auto records = query_records(client(), "q", body);
  ASSERT_TRUE(records);
  ASSERT_GE(records->size(), 1u);
  EXPECT_NE((*records)[0]["text"].get<std::string>().find("git push"), std::string::npos);
  // Another branch of the same command: close enough for a warning (0.3), not for a denial (0.45).
  EXPECT_GE((*records)[0]["score"].get<double>(), 0.3);
  EXPECT_LT((*records)[0]["score"].get<double>(), 0.45);
}

TEST_F(MemoryServiceTest, NamespacesWithPathCharactersLandWhereTheyAreNamed) {
  // "#", "?", "%" and spaces would end or change an unencoded path: the record and the query
  // must both reach this namespace, never "a".
  const std::string ns = "a#b c?d%e";
  hook(R"({"hook_event_name":"PostToolUseFailure","tool_name":"Bash","tool_input":{"command":"git push --force"},"error":"rejected"})", ns);
  hook(R"({"hook_event_name":"SessionEnd","reason":"prompt_input_exit"})", ns);
  auto records = fetch_timeline(client(), ns, 10);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["text"], "SESSION END reason=prompt_input_exit");
  EXPECT_TRUE(fetch_timeline(client(), "a", 10).empty());
  json body = json::object();
  body["text"] = "git push --force";
  body["kind"] = {"tool_failure"};
  body["topK"] = 5;
  auto found = query_records(client(), ns, body);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_NE((*found)[0]["text"].get<std::string>().find("git push"), std::string::npos);
}

TEST_F(MemoryServiceTest, WrongKeyIsRefusedQuietly) {
  test::ProgramInput input;
  input.env = {{"LOCALAPPDATA", home.path}, {"TAVRIN_NATIVE_FULL_TAKEOVER", "1"},
               {"TAVRIN_API_KEY", "tv_wrongKey0123456789abcdefghijKLMNOP"}, {"TAVRIN_URL", server->base_url()}};
  input.stdin_bytes = R"({"hook_event_name":"SessionEnd"})";
  test::ProgramRun r = test::run_program(TAVRIN_HOOK_BIN, input);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(fetch_timeline(client(), "claude_code", 10).empty());
  EXPECT_FALSE(fetch_stats(MemoryClient{server->base_url(), "tv_wrongKey0123456789abcdefghijKLMNOP"}, "claude_code"));
}

}  // namespace
}  // namespace tavrin

#endif
