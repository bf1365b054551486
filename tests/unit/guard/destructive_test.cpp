#include "guard/destructive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "guard/intervention.h"
#include "http_test_server.h"
#include "runtime/process_state.h"
#include "test_env.h"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using test::ScriptedAnswer;

// The requests once every intervention write has ended: the writes run on threads of their own.
// The enforcement check against a memory service that accepts every write.
struct DestructiveEnforce : ::testing::Test {
  test::TestHttpServerPtr server = test::start_http_server([](const auto&) { return ScriptedAnswer{200, "{\"ok\":true}"}; });
  MemoryClient client = test::client_for(*server);
  test::ScopedEnv env;

  void SetUp() override {
    clear_pending_deny();
    clear_network_error();
    env.unset("TAVRIN_PRE_ACTION_ENFORCE");
    env.unset("TAVRIN_PRE_ACTION_ENFORCE_THRESHOLD");
    env.unset("TAVRIN_RECORD_INTERVENTIONS");
  }
  void TearDown() override {
    clear_pending_deny();
    clear_network_error();
  }
};

TEST_F(DestructiveEnforce, CloseMistakeDeniesAndRecords) {
  // 125 characters of action and 210 of mistake, with two-byte characters across both cuts.
  const std::string e5 = "\u00e9\u00e9\u00e9\u00e9\u00e9";
  std::string action = "Bash command=rm -rf " + std::string(95, 'x') + e5 + e5;
  std::string mistake = std::string(195, 'm') + "\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc";
  enforce_destructive(action, {{0.45, mistake}, {0.99, "a later hit"}}, client, "team/x");

  std::string cut_mistake = std::string(195, 'm') + "\u00fc\u00fc\u00fc\u00fc\u00fc";
  EXPECT_EQ(pending_deny(),
            "TAVRIN blocked this destructive action -- a prior mistake (cos 0.45) shows it caused harm: " +
                cut_mistake +
                ". Do NOT repeat it as-is; take the corrective approach the lesson implies, then continue "
                "autonomously. (Override only if you are certain it is intended: re-issue with "
                "TAVRIN_PRE_ACTION_ENFORCE=0.)");

  auto requests = test::requests_after_writes(*server);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/records/team%2Fx");
  json record = json::parse(requests[0].body)["items"][0];
  EXPECT_EQ(record["kind"], "intervention");
  EXPECT_EQ(record["text"], "INTERVENTION enforce_deny: blocked destructive action (cos 0.45): "
                            "Bash command=rm -rf " + std::string(95, 'x') + e5);
  EXPECT_EQ(record["tags"], json::array({"intervention", "enforce_deny"}));
}

TEST_F(DestructiveEnforce, ScoreIsShownWithTwoDecimals) {
  enforce_destructive("Bash command=git reset --hard", {{0.876, "lost work"}}, client, "ns");
  ASSERT_TRUE(pending_deny());
  EXPECT_NE(pending_deny()->find("(cos 0.88) shows it caused harm: lost work. Do NOT"), std::string::npos);
  auto requests = test::requests_after_writes(*server);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(json::parse(requests[0].body)["items"][0]["text"],
            "INTERVENTION enforce_deny: blocked destructive action (cos 0.88): Bash command=git reset --hard");
}

TEST_F(DestructiveEnforce, WhenItStaysQuiet) {
  struct Case {
    const char* name;
    const char* action;
    std::vector<RecallHit> mistakes;
    const char* enforce;    // nullptr: unset
    const char* threshold;  // nullptr: unset
    bool denies;
  };
  const Case cases[] = {
      {"at the default threshold", "Bash command=rm -rf /", {{0.45, "m"}}, nullptr, nullptr, true},
      {"just below it", "Bash command=rm -rf /", {{0.4499, "m"}}, nullptr, nullptr, false},
      {"only the first hit counts", "Bash command=rm -rf /", {{0.3, "m"}, {0.9, "n"}}, nullptr, nullptr, false},
      {"no mistakes", "Bash command=rm -rf /", {}, nullptr, nullptr, false},
      {"not destructive", "Bash command=ls", {{0.99, "m"}}, nullptr, nullptr, false},
      {"not a number", "Bash command=rm -rf /", {{std::nan(""), "m"}}, nullptr, nullptr, false},
      {"switched off", "Bash command=rm -rf /", {{0.99, "m"}}, "0", nullptr, false},
      {"off as False", "Bash command=rm -rf /", {{0.99, "m"}}, "False", nullptr, false},
      {"\"no\" keeps it on", "Bash command=rm -rf /", {{0.99, "m"}}, "no", nullptr, true},
      {"empty keeps it on", "Bash command=rm -rf /", {{0.99, "m"}}, "", nullptr, true},
      {"raised threshold", "Bash command=rm -rf /", {{0.6, "m"}}, nullptr, "0.7", false},
      {"lowered threshold", "Bash command=rm -rf /", {{0.2, "m"}}, nullptr, "0.1", true},
      {"unparsable threshold", "Bash command=rm -rf /", {{0.44, "m"}}, nullptr, "x", false},
  };
  for (const auto& c : cases) {
    test::ScopedEnv local;
    if (c.enforce) local.set("TAVRIN_PRE_ACTION_ENFORCE", c.enforce);
    if (c.threshold) local.set("TAVRIN_PRE_ACTION_ENFORCE_THRESHOLD", c.threshold);
    clear_pending_deny();
    std::size_t before = test::requests_after_writes(*server).size();
    enforce_destructive(c.action, c.mistakes, client, "ns");
    EXPECT_EQ(pending_deny().has_value(), c.denies) << c.name;
    EXPECT_EQ(test::requests_after_writes(*server).size() - before, c.denies ? 1u : 0u) << c.name;
  }
}

TEST_F(DestructiveEnforce, DenialStandsWithoutInterventionsOrService) {
  env.set("TAVRIN_RECORD_INTERVENTIONS", "0");
  enforce_destructive("Bash command=rm -rf /", {{0.9, "m"}}, client, "ns");
  EXPECT_TRUE(pending_deny());
  EXPECT_TRUE(test::requests_after_writes(*server).empty());

  env.unset("TAVRIN_RECORD_INTERVENTIONS");
  clear_pending_deny();
  MemoryClient refused{"http://127.0.0.1:" + std::to_string(test::refused_port()), "k"};
  enforce_destructive("Bash command=rm -rf /", {{0.9, "m"}}, refused, "ns");
  EXPECT_TRUE(pending_deny());
}

}  // namespace
}  // namespace tavrin
