// The statically linked hook and its dynamically linked twin: a run that asks a memory service by
// host name (or over TLS) is carried out by the twin, with the event the host sent; without the
// twin it still exits 0 and asks nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "memory/client.h"
#include "memory_server.h"
#include "run_program.h"
#include "test_env.h"

namespace tavrin {
namespace {

#ifdef TAVRIN_MEMORY_SERVER_BIN

using json = nlohmann::ordered_json;
using Env = std::vector<std::pair<std::string, std::string>>;

const std::string sub_agent_call =
    R"({"session_id":"3b7e9c20-1f4a-4d6b-8c2e-5a9d0f1b7e34","cwd":"/home/u/work/shop","hook_event_name":"PreToolUse",)"
    R"("tool_name":"Bash","tool_input":{"command":"npm run lint","description":"Lint the sources"},)"
    R"("tool_use_id":"toolu_01Lint","agent_id":"b81f0c2d9e3a4756","agent_type":"general-purpose"})";
const std::string prompt =
    R"({"session_id":"3b7e9c20-1f4a-4d6b-8c2e-5a9d0f1b7e34","cwd":"/home/u/work/shop","hook_event_name":"UserPromptSubmit",)"
    R"("prompt":"why does the lint step fail on the cart module?"})";

struct DynamicTwinE2E : ::testing::Test {
  test::TempDir home, data;
  test::MemoryServerPtr server;

  void SetUp() override {
    server = test::start_memory_server(TAVRIN_MEMORY_SERVER_BIN, data.path);
    ASSERT_TRUE(server) << test::read_file(data.file("server.log")).value_or("");
  }

  // The service by host name: a lookup the static hook leaves to its twin.
  test::ProgramRun hook(const std::string& binary, const std::string& event, Env extra = {}) {
    test::ProgramInput input;
    input.env = {{"LOCALAPPDATA", home.path}, {"TMPDIR", home.path}, {"HOME", home.path},
                 {"TAVRIN_API_KEY", server->key}, {"TAVRIN_URL", "http://localhost:" + std::to_string(server->port)},
                 {"TAVRIN_AUTO_RECORD", "shop"}};
    input.env.insert(input.env.end(), extra.begin(), extra.end());
    input.stdin_bytes = event;
    return test::run_program(binary, input);
  }

  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const json& r : fetch_timeline(MemoryClient{server->base_url(), server->key}, "shop", 20)) {
      out.push_back(r.value("kind", ""));
    }
    return out;
  }
};

TEST_F(DynamicTwinE2E, RunsThatAskAServiceByHostNameAreServedWithTheEventAsSent) {
  // The default path records a sub-agent's planned call in the hook's own process.
  test::ProgramRun r = hook(TAVRIN_HOOK_BIN, sub_agent_call);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(kinds(), std::vector<std::string>{"tool_call"});
  // The in-process takeover records the prompt.
  r = hook(TAVRIN_HOOK_BIN, prompt, {{"TAVRIN_NATIVE_FULL_TAKEOVER", "1"}});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"user_prompt", "tool_call"}));
  const auto records = fetch_timeline(MemoryClient{server->base_url(), server->key}, "shop", 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].value("text", "").find("why does the lint step fail on the cart module?"), std::string::npos);
}

TEST_F(DynamicTwinE2E, WithoutTheTwinTheRunExitsZeroAndAsksNothing) {
#ifndef TAVRIN_HOOK_STATIC
  GTEST_SKIP() << "the hook of this build is linked dynamically and serves every URL itself";
#endif
  test::TempDir alone;
  const std::string binary = alone.file("tavrin-record-hook");
  std::filesystem::copy_file(TAVRIN_HOOK_BIN, binary);
  ::chmod(binary.c_str(), 0755);
  for (const Env& mode : {Env{}, Env{{"TAVRIN_NATIVE_FULL_TAKEOVER", "1"}}}) {
    test::ProgramRun r = hook(binary, mode.empty() ? sub_agent_call : prompt, mode);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.signal, 0);
  }
  EXPECT_TRUE(kinds().empty());
}

#endif

}  // namespace
}  // namespace tavrin
