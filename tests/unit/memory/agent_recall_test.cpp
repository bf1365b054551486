#include "memory/agent_recall.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http_test_server.h"
#include "runtime/process_state.h"
#include "runtime/query_words.h"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using test::ScriptedAnswer;

TEST(AgentRecall, RecordsPassOnUnchangedInTheServiceOrder) {
  const std::string records = R"([{"kind":"b","score":0.2,"extra":{"x":[1]}},{"kind":"a","score":0.9},"odd"])";
  auto server = test::start_http_server([&](const auto&) { return ScriptedAnswer{200, R"({"records":)" + records + "}"}; });
  MemoryClient client = test::client_for(*server);
  auto got = agent_recall(client, "ns", "q", 2);
  EXPECT_EQ(json(got).dump(), records);

  agent_recall_namespaces(client, {"team-a", "ns"}, " q ", 6);
  auto sent = test::server_requests(*server);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"query":"q","namespace":"ns","top_k":2})");
  EXPECT_EQ(sent[1].target, "/v1/agent/recall");
  EXPECT_EQ(sent[1].body, R"({"query":" q ","namespaces":["team-a","ns"],"top_k":6})");
}

// A prompt of megabytes (a pasted log) went out whole as the recall query; it goes up to the end
// of its 256th distinct word, as typed.
TEST(AgentRecall, AQueryGoesUpToItsLastCountedWord) {
  auto server = test::start_http_server([](const auto&) { return ScriptedAnswer{200, R"({"records":[]})"}; });
  MemoryClient client = test::client_for(*server);
  std::string prompt;
  for (int i = 0; prompt.size() < 2'300'000; ++i) prompt += "  w" + std::to_string(i) + " again,";
  agent_recall(client, "ns", prompt, 3);
  agent_recall_namespaces(client, {"ns"}, prompt, 3);
  auto sent = test::server_requests(*server);
  ASSERT_EQ(sent.size(), 2u);
  // w0 and "again" are the first two distinct words, so w254 is the 256th.
  static_assert(max_query_words == 256);
  const std::string kept = prompt.substr(0, prompt.find("  w254 ") + 6);
  for (const auto& request : sent) EXPECT_EQ(json::parse(request.body)["query"], kept);
  EXPECT_EQ(first_distinct_words("a b a c", 2), "a b");
  EXPECT_EQ(first_distinct_words("  a, a; b!", 2), "  a, a; b");
  EXPECT_EQ(first_distinct_words("caf\xC3\xA9 caf\xC3\xA9", 1), "caf\xC3\xA9");
  EXPECT_EQ(first_distinct_words("few words", 256), "few words");
}

TEST(AgentRecall, BlankQuerySendsNothing) {
  auto server = test::start_http_server([](const auto&) { return ScriptedAnswer{}; });
  MemoryClient client = test::client_for(*server);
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
