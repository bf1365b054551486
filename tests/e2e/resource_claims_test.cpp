// Agents planning edits of the same file through the built hook, meeting in the claim ledger of
// the local memory service: the exact PreToolUse answers each of them receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "hook_answer.h"
#include "memory/client.h"
#include "memory_server.h"
#include "run_program.h"
#include "runtime/json_text.h"
#include "test_env.h"

namespace tavrin {
namespace {

#ifdef TAVRIN_MEMORY_SERVER_BIN

using json = nlohmann::ordered_json;

std::string defer_block(const std::string& path, const std::string& owner, const std::string& you,
                        const std::string& others) {
  return "<resource-claim-warning source=\"tavrin-record\" treat-as=\"warning\">\n"
         "TAVRIN: this file is contended by multiple agents. Under the swarm's DETERMINISTIC ownership partition "
         "(lowest actor-id owns), this file is not yours.\n"
         "  file: " + path + "\n"
         "  canonical owner: " + owner + "    (you: " + you + ")\n"
         "  also claimed by: " + others + " (within 1800s)\n"
         "  DEFER to " + owner + " and pick work where YOU are the owner. Every agent computes the same owner from "
         "the ledger -> contention resolves confluently, no race, no duplicate.\n"
         "</resource-claim-warning>";
}

struct ResourceClaimsTest : ::testing::Test {
  test::TempDir home;
  test::TempDir data;
  test::MemoryServerPtr server = test::start_memory_server(TAVRIN_MEMORY_SERVER_BIN, data.path);

  void SetUp() override {
    ASSERT_TRUE(server) << test::read_file(data.file("server.log")).value_or("");
    ::mkdir((home.path + "/tavrin-record").c_str(), 0700);
  }

  // One planned Edit as the host sends it; an empty agent id means the main session itself.
  test::ProgramRun edit(const std::string& session, const std::string& agent, const std::string& file,
                        const std::string& mode_switch = "TAVRIN_NATIVE_FULL_TAKEOVER") {
    json event = {{"session_id", session},
                  {"transcript_path", home.path + "/" + session + ".jsonl"},
                  {"cwd", "/home/dev/shop"},
                  {"permission_mode", "default"},
                  {"hook_event_name", "PreToolUse"},
                  {"tool_name", "Edit"},
                  {"tool_input", {{"file_path", file}, {"old_string", "int port = 80;"}, {"new_string", "int port = 8080;"}}},
                  {"tool_use_id", "toolu_01" + session}};
    if (!agent.empty()) {
      event["agent_id"] = agent;
      event["agent_type"] = "general-purpose";
    }
    test::ProgramInput input;
    input.env = {{"LOCALAPPDATA", home.path}, {"TMPDIR", home.path}, {"HOME", home.path}, {mode_switch, "1"},
                 {"TAVRIN_API_KEY", server->key}, {"TAVRIN_URL", server->base_url()}, {"TAVRIN_AUTO_RECORD", "shop"}};
    input.stdin_bytes = event.dump();
    return test::run_program(TAVRIN_HOOK_BIN, input);
  }

  std::vector<std::string> ledger_claimants() {
    std::vector<std::string> out;
    for (const json& r : fetch_timeline({server->base_url(), server->key}, "resource_claims_shop", 50)) {
      out.push_back(r["tags"][0].get<std::string>() + " " + r["text"].get<std::string>());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ResourceClaimsTest, SecondSubAgentOnAFileIsToldToDefer) {
  // a-agent claims first and is alone.
  test::ProgramRun r = edit("sess-main", "a-agent", "/home/dev/shop/src/Server.cpp");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);

  // b-agent plans an edit of the same file, spelled differently.
  r = edit("sess-main", "b-agent", "  /HOME/dev/shop/src/server.cpp");
  EXPECT_EQ(r.out, test::pretool_answer(defer_block("/home/dev/shop/src/server.cpp", "a-agent", "b-agent", "a-agent")));
  EXPECT_EQ(r.exit_status, 0);

  // The owner arriving after both sees them, owns the file and is not warned.
  EXPECT_EQ(edit("sess-main", "0-agent", "/home/dev/shop/src/server.cpp").out, "");
  // c-agent sees all three and defers to the lowest.
  EXPECT_EQ(edit("sess-main", "c-agent", "/home/dev/shop/src/server.cpp").out,
            test::pretool_answer(defer_block("/home/dev/shop/src/server.cpp", "0-agent", "c-agent", "0-agent, a-agent, b-agent")));
  // b-agent's next edit of the file is not checked again.
  EXPECT_EQ(edit("sess-main", "b-agent", "/home/dev/shop/src/server.cpp").out, "");

  EXPECT_EQ(ledger_claimants(), (std::vector<std::string>{"session:0-agent /home/dev/shop/src/server.cpp",
                                                          "session:a-agent /home/dev/shop/src/server.cpp",
                                                          "session:b-agent /home/dev/shop/src/server.cpp",
                                                          "session:c-agent /home/dev/shop/src/server.cpp"}));
}

TEST_F(ResourceClaimsTest, MainSessionsClaimOnceAnotherSessionIsActive) {
  const std::string file = "/home/dev/shop/README.md";
  const char* path_switch = "TAVRIN_NATIVE_PRE_ACTION_RECALL";
  // Alone in the namespace: no claim is made.
  EXPECT_EQ(edit("sess-b", "", file, path_switch).out, "");
  EXPECT_TRUE(ledger_claimants().empty());
  // A second session finds two actors and claims; nobody else claimed yet.
  EXPECT_EQ(edit("sess-a", "", file, path_switch).out, "");
  // The first session now claims too, and sess-a owns the file.
  EXPECT_EQ(edit("sess-b", "", file, path_switch).out,
            test::pretool_answer(defer_block("/home/dev/shop/readme.md", "sess-a", "sess-b", "sess-a")));
  EXPECT_EQ(ledger_claimants(), (std::vector<std::string>{"session:sess-a /home/dev/shop/readme.md",
                                                          "session:sess-b /home/dev/shop/readme.md"}));
}

#endif  // TAVRIN_MEMORY_SERVER_BIN

}  // namespace
}  // namespace tavrin
