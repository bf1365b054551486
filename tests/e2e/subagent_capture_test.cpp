// A sub-agent's planned tool call through the built hook: recorded in the local memory service
// before the event's own handling, and never in the way of that handling.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "frame_server.h"
#include "http_test_server.h"
#include "memory/client.h"
#include "memory_server.h"
#include "run_program.h"
#include "test_env.h"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using Env = std::vector<std::pair<std::string, std::string>>;

const std::string sub_agent_call =
    R"({"session_id":"9f2c1e7a-5b3d-4c8e-a1f0-2d6b8e4c7a90","transcript_path":"/home/u/.claude/projects/p/9f2c.jsonl",)"
    R"("cwd":"/home/u/work/shop","permission_mode":"default","hook_event_name":"PreToolUse","tool_name":"Bash",)"
    R"("tool_input":{"command":"npm test -- --grep cart","description":"Run the cart tests"},)"
    R"("tool_use_id":"toolu_01Qx","agent_id":"a4d2c8f1e0b3a297","agent_type":"general-purpose"})";

test::ProgramRun run_hook(const std::string& home, const std::string& event, const Env& extra) {
  test::ProgramInput input;
  input.env = {{"LOCALAPPDATA", home}, {"TMPDIR", home}, {"HOME", home}};
  input.env.insert(input.env.end(), extra.begin(), extra.end());
  input.stdin_bytes = event;
  return test::run_program(TAVRIN_HOOK_BIN, input);
}

#ifdef TAVRIN_MEMORY_SERVER_BIN

TEST(SubagentCaptureE2E, ThePlannedCallReadsBackFromTheMemoryService) {
  test::TempDir home, data;
  test::MemoryServerPtr server = test::start_memory_server(TAVRIN_MEMORY_SERVER_BIN, data.path);
  ASSERT_TRUE(server) << test::read_file(data.file("server.log")).value_or("");
  const Env service = {{"TAVRIN_API_KEY", server->key}, {"TAVRIN_URL", server->base_url()},
                       {"TAVRIN_AUTO_RECORD", "team/shop:7"}};

  // No daemon is running, so the run has nothing to print; the record is written all the same.
  test::ProgramRun r = run_hook(home.path, sub_agent_call, service);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);
  // The main agent's own planned call is not recorded.
  r = run_hook(home.path, R"({"hook_event_name":"PreToolUse","session_id":"s","tool_name":"Bash","tool_input":{"command":"ls"}})",
               service);
  EXPECT_EQ(r.exit_status, 0);

  auto records = fetch_timeline(MemoryClient{server->base_url(), server->key}, "shop", 10);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["kind"], "tool_call");
  EXPECT_EQ(records[0]["text"],
            "TOOL (sub-agent general-purpose/a4d2c8f1): Bash\n"
            R"(INPUT: {"command":"npm test -- --grep cart","description":"Run the cart tests"})"
            "\nRESULT: <not captured -- sub-agent has no PostToolUse>");
  EXPECT_EQ(records[0]["tags"].dump(),
            R"(["claude-code","subagent","agent:a4d2c8f1e0b3a297","agent_type:general-purpose","tool:Bash",)"
            R"("no-result-captured","session:9f2c1e7a","cwd:shop"])");
  EXPECT_EQ(records[0]["meta"].dump(), R"({"tool_use_id":"toolu_01Qx"})");

  // Served by the in-process takeover, the call is still captured, and only once.
  Env takeover = service;
  takeover.emplace_back("TAVRIN_NATIVE_FULL_TAKEOVER", "1");
  r = run_hook(home.path, sub_agent_call, takeover);
  EXPECT_EQ(r.exit_status, 0);
  records = fetch_timeline(MemoryClient{server->base_url(), server->key}, "shop", 10);
  EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const json& rec) { return rec["kind"] == "tool_call"; }), 2);
}

// The member's name written with an escape is the same member: such an event is still captured,
// although its text does not hold the name as it reads.
TEST(SubagentCaptureE2E, AnEscapedMemberNameIsStillASubAgentsCall) {
  test::TempDir home, data;
  test::MemoryServerPtr server = test::start_memory_server(TAVRIN_MEMORY_SERVER_BIN, data.path);
  ASSERT_TRUE(server) << test::read_file(data.file("server.log")).value_or("");
  std::string escaped = sub_agent_call;
  escaped.replace(escaped.find("\"agent_id\""), 10, "\"agent\\u005fid\"");
  test::ProgramRun r = run_hook(home.path, escaped,
                                {{"TAVRIN_API_KEY", server->key}, {"TAVRIN_URL", server->base_url()}, {"TAVRIN_AUTO_RECORD", "shop"}});
  EXPECT_EQ(r.exit_status, 0);
  auto records = fetch_timeline(MemoryClient{server->base_url(), server->key}, "shop", 10);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["tags"][2], "agent:a4d2c8f1e0b3a297");
}

#endif

TEST(SubagentCaptureE2E, ARefusedCaptureStillLetsTheRunAnswer) {
  test::TempDir home;
  auto daemon = test::start_frame_server({R"({"stdout":"D"})", "", false});
  ASSERT_EQ(::mkdir((home.path + "/tavrin-record").c_str(), 0700), 0);
  test::write_file(home.path + "/tavrin-record/daemon.port", std::to_string(test::frame_server_port(*daemon)));

  test::ProgramRun r = run_hook(home.path, sub_agent_call,
                                {{"TAVRIN_API_KEY", "tv_k"},
                                 {"TAVRIN_URL", "http://127.0.0.1:" + std::to_string(test::refused_port())}});
  EXPECT_EQ(r.out, "D");
  EXPECT_EQ(r.exit_status, 0);
  auto requests = test::frame_server_requests(*daemon);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("{\"event\":" + sub_agent_call, 0), 0u) << requests[0];
}

}  // namespace
}  // namespace tavrin
