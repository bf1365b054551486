#include "memory/agent_recall.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http_test_server.h"
#include "runtime/process_state.h"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using test::ScriptedAnswer;

TEST(AgentRecall, RecordsPassOnUnchangedInTheServiceOrder) {
  const std::string records = R"([{"kind":"b","score":0.2,"extra":{"x":[1]}},{"kind":"a","score":0.9},"odd"])";
  auto server = test::start_http_server([&](const auto&) { return ScriptedAnswer{200, R"({"records":)" + records + "}"}; });
  MemoryClient client{test::server_base_url(*server), "tv_testkey"};
  auto got = agent_recall(client, "ns", "q", 2);
  EXPECT_EQ(json(got).dump(), records);

  agent_recall_namespaces(client, {"team-a", "ns"}, " q ", 6);
  auto sent = test::server_requests(*server);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"query":"q","namespace":"ns","top_k":2})");
  EXPECT_EQ(sent[1].target, "/v1/agent/recall");
  EXPECT_EQ(sent[1].body, R"({"query":" q ","namespaces":["team-a","ns"],"top_k":6})");
}

TEST(AgentRecall, BlankQuerySendsNothing) {
  auto server = test::start_http_server([](const auto&) { return ScriptedAnswer{}; });
  MemoryClient client{test::server_base_url(*server), "tv_testkey"};
  for (const char* query : {"", "  ", "\n\t", "\xC2\xA0"}) EXPECT_TRUE(agent_recall(client, "ns", query, 5).empty());
  EXPECT_TRUE(test::server_requests(*server).empty());
}

TEST(AgentRecall, RefusedConnectionIsEmptyAndRaisesTheNetworkFlag) {
  clear_network_error();
  MemoryClient refused{"http://127.0.0.1:" + std::to_string(test::refused_port()), "k"};
  EXPECT_TRUE(agent_recall(refused, "ns", "q", 5).empty());
  EXPECT_TRUE(network_error());
  clear_network_error();
}

}  // namespace
}  // namespace tavrin
