#include "guard/intervention.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "http_test_server.h"
#include "runtime/process_state.h"
#include "runtime/request_scope.h"
#include "test_env.h"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using test::ScriptedAnswer;

// The requests once every intervention write has ended: the writes run on threads of their own.
struct InterventionTest : ::testing::Test {
  test::TestHttpServerPtr server = test::start_http_server([](const auto&) { return ScriptedAnswer{200, "{\"ok\":true}"}; });
  MemoryClient client = test::client_for(*server);
  test::ScopedEnv env;

  void SetUp() override {
    clear_network_error();
    env.unset("TAVRIN_RECORD_INTERVENTIONS");
  }
  void TearDown() override { clear_network_error(); }
};

TEST_F(InterventionTest, WritesOneUntimedRecord) {
  record_intervention(client, "team/x", "stall_break", "6 consecutive failures -- nothing working");
  auto requests = test::requests_after_writes(*server);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/records/team%2Fx");
  std::regex form(
      R"(\{"items":\[\{"id":"cc-[0-9]+-[0-9a-f]{8}","kind":"intervention",)"
      R"("text":"INTERVENTION stall_break: 6 consecutive failures -- nothing working",)"
      R"("tags":\["intervention","stall_break"\],"ts":[0-9]+,"meta":\{"subtype":"stall_break"\}\}\]\})");
  EXPECT_TRUE(std::regex_match(requests[0].body, form)) << requests[0].body;
}

// A warning quotes the planned call: a token across the 200-character cut would leave its head,
// too short to be recognised once cut, in the record.
TEST_F(InterventionTest, TheTextIsRedactedBeforeItIsCut) {
  const std::string token = "ghp_" + std::string(36, 'Q');
  record_intervention(client, "ns", "loop_break_warn", std::string(170, 'a') + " " + token);
  auto requests = test::requests_after_writes(*server);
  ASSERT_EQ(requests.size(), 1u);
  const std::string text = json::parse(requests[0].body)["items"][0]["text"];
  EXPECT_EQ(text.find("ghp_"), std::string::npos) << text;
  EXPECT_EQ(text, "INTERVENTION loop_break_warn: " + std::string(170, 'a') + " [REDACTED:GITHUB_TOKEN]");
}

TEST_F(InterventionTest, CallerTextIsCutBeforeThePrefix) {
  // 198 ASCII characters, then three-byte characters: the cut keeps two of them, whole.
  std::string text = std::string(198, 'a') + "\u20ac\u20ac\u20ac\u20ac";
  record_intervention(client, "ns", "loop_break_warn", text);
  auto requests = test::requests_after_writes(*server);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(json::parse(requests[0].body)["items"][0]["text"],
            "INTERVENTION loop_break_warn: " + std::string(198, 'a') + "\u20ac\u20ac");
}

TEST_F(InterventionTest, SwitchFollowsTheGeneralRule) {
  // Unlike the guards' own switches, the empty value turns recording off.
  struct Case { const char* value; bool records; };
  const Case cases[] = {{"", false}, {"0", false}, {"off", false}, {"false", false},
                        {"False", false}, {"FALSE", true}, {"no", true}, {"1", true}};
  for (const auto& c : cases) {
    env.set("TAVRIN_RECORD_INTERVENTIONS", c.value);
    std::size_t before = test::requests_after_writes(*server).size();
    record_intervention(client, "ns", "stall_break", "x");
    EXPECT_EQ(test::requests_after_writes(*server).size() - before, c.records ? 1u : 0u) << '"' << c.value << '"';
  }
}

TEST_F(InterventionTest, ARequestWaitsOnlyForItsOwnWrites) {
  // A daemon serves requests side by side: one request's stalled write must not hold another's
  // answer, nor an answer outside any request.
  auto stalled = test::start_http_server([](const auto&) { return ScriptedAnswer{200, "{}", 1500}; });
  auto slow_request = std::make_shared<RequestScope>();
  {
    RequestScopeGuard in_request(slow_request);
    record_intervention(MemoryClient{test::server_base_url(*stalled), "k"}, "ns", "stall_break", "x");
    EXPECT_FALSE(wait_for_interventions(std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
  }
  auto waited_alone = [] {
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_for_interventions(start + std::chrono::seconds(5)));
    return std::chrono::steady_clock::now() - start;
  };
  std::chrono::steady_clock::duration other_request, no_request;
  std::thread([&] {
    RequestScopeGuard in_request(std::make_shared<RequestScope>());
    other_request = waited_alone();
  }).join();
  no_request = waited_alone();
  EXPECT_LT(other_request, std::chrono::milliseconds(500));
  EXPECT_LT(no_request, std::chrono::milliseconds(500));
  RequestScopeGuard in_request(slow_request);
  EXPECT_TRUE(wait_for_interventions(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
}

TEST_F(InterventionTest, FailedWritesAreSwallowed) {
  auto failing = test::start_http_server([](const auto&) { return ScriptedAnswer{500, "oops"}; });
  record_intervention(MemoryClient{test::server_base_url(*failing), "k"}, "ns", "stall_break", "x");
  EXPECT_EQ(test::requests_after_writes(*failing).size(), 1u);
  record_intervention(MemoryClient{"http://127.0.0.1:" + std::to_string(test::refused_port()), "k"}, "ns",
                      "stall_break", "x");
  EXPECT_TRUE(wait_for_interventions(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  EXPECT_TRUE(network_error());  // reported through the flag, never to the caller
}

}  // namespace
}  // namespace tavrin
