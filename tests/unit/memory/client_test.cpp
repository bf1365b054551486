#include "memory/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "http_test_server.h"
#include "memory/default_endpoint.h"
#include "runtime/text.h"
#include "runtime/process_state.h"
#include "test_env.h"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using test::ScriptedAnswer;

struct ClientTest : ::testing::Test {
  void SetUp() override { clear_network_error(); }
  void TearDown() override { clear_network_error(); }
};

TEST(ClientConnection, ValuesFromTheEnvironment) {
  test::ScopedEnv env;
  env.unset("TAVRIN_URL");
  env.unset("TAVRIN_API_KEY");
  EXPECT_EQ(memory_base_url(), default_base_url);
  EXPECT_FALSE(memory_client_from_env());
  env.set("TAVRIN_API_KEY", "");
  EXPECT_FALSE(memory_client_from_env());
  env.set("TAVRIN_API_KEY", " k ");  // used as given
  env.set("TAVRIN_URL", "https://mem.example///");
  auto client = memory_client_from_env();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->api_key, " k ");
  EXPECT_EQ(client->base_url, "https://mem.example");
  env.set("TAVRIN_URL", "");
  EXPECT_EQ(memory_base_url(), "");
}

TEST(ClientPure, PercentEncoding) {
  EXPECT_EQ(percent_encode("claude_code"), "claude_code");
  EXPECT_EQ(percent_encode("team/x"), "team%2Fx");
  EXPECT_EQ(percent_encode("a-b.c_d~e f"), "a-b.c_d~e%20f");
  EXPECT_EQ(percent_encode("caf\xC3\xA9"), "caf%C3%A9");
  EXPECT_EQ(percent_encode("%?#"), "%25%3F%23");
  EXPECT_EQ(percent_encode("a#b?c%d e\x01\x7F/caf\xC3\xA9"), "a%23b%3Fc%25d%20e%01%7F%2Fcaf%C3%A9");
  // A name of dots alone would be a step up or a step nowhere in the path.
  EXPECT_EQ(percent_encode(".."), "%2E%2E");
  EXPECT_EQ(percent_encode("."), "%2E");
  EXPECT_EQ(percent_encode("../../etc_rules"), "..%2F..%2Fetc_rules");
  EXPECT_EQ(percent_encode("..."), "...");
  EXPECT_EQ(percent_encode("a..b"), "a..b");
}

TEST(ClientPure, RecordIdentifier) {
  // nanos = 1 700 000 000 123 456 789, pid 4242: the product is computed with wrapping 64-bit
  // arithmetic and its upper half gives the 8 digits.
  std::uint64_t nanos = 1700000000123456789ULL, pid = 4242;
  std::uint64_t mixed = (pid + nanos * 2654435761ULL) * 11400714819323198485ULL;
  char expected[9];
  std::snprintf(expected, sizeof expected, "%08x", static_cast<unsigned>(mixed >> 32));
  EXPECT_EQ(record_id(static_cast<std::int64_t>(nanos), pid), std::string("cc-1700000000123-") + expected);
  // Before the epoch the time term and the milliseconds are 0.
  std::uint64_t mixed_zero = 4242ULL * 11400714819323198485ULL;
  std::snprintf(expected, sizeof expected, "%08x", static_cast<unsigned>(mixed_zero >> 32));
  EXPECT_EQ(record_id(-5, 4242), std::string("cc-0-") + expected);
  EXPECT_TRUE(std::regex_match(new_record_id(), std::regex("cc-[0-9]{13}-[0-9a-f]{8}")));
}

TEST_F(ClientTest, WriteRecordSendsTheWireForm) {
  auto server = test::start_http_server([](const auto&) { return ScriptedAnswer{200, "{\"ok\":true}"}; });
  json meta = {{"session", "abc"}, {"tool", "Bash"}};
  write_record(test::client_for(*server), "team/x", "tool_call", "TOOL Bash", {"claude-code", "tool:Bash"}, meta, 30);
  write_record(test::client_for(*server), "plain", "user_prompt", "hi", {}, json::object(), std::nullopt);
  auto requests = test::server_requests(*server);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/records/team%2Fx");
  EXPECT_EQ(requests[0].api_key, "tv_testkey");
  EXPECT_EQ(requests[0].content_type, "application/json");
  std::regex form(R"(\{"items":\[\{"id":"cc-([0-9]+)-[0-9a-f]{8}","kind":"tool_call","text":"TOOL Bash",)"
                  R"("tags":\["claude-code","tool:Bash"\],"ts":([0-9]+),"meta":\{"session":"abc","tool":"Bash"\},"ttlDays":30\}\]\})");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(requests[0].body, m, form)) << requests[0].body;
  EXPECT_EQ(m[1], m[2]);  // the identifier and ts share one clock reading
  EXPECT_EQ(requests[1].target, "/v1/records/plain");
  EXPECT_NE(requests[1].body.find(R"("tags":[],"ts":)"), std::string::npos);
  EXPECT_EQ(requests[1].body.find("ttlDays"), std::string::npos);
  EXPECT_FALSE(network_error());
}

TEST_F(ClientTest, TimelineCapsTheLimitAndReadsRecords) {
  auto server = test::start_http_server([](const auto&) {
    return ScriptedAnswer{200, R"({"records":[{"id":"2","kind":"b"},{"id":"1","kind":"a"}]})"};
  });
  auto records = fetch_timeline(test::client_for(*server), "team/x", 500);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["id"], "2");
  fetch_timeline(test::client_for(*server), "ns", 30);
  auto requests = test::server_requests(*server);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/records/team%2Fx/timeline?limit=100");
  EXPECT_EQ(requests[1].target, "/v1/records/ns/timeline?limit=30");
  EXPECT_EQ(requests[0].api_key, "tv_testkey");
}

TEST_F(ClientTest, TimelineFailuresAreEmptyAndLeaveTheFlagAlone) {
  const ScriptedAnswer answers[] = {
      {500, "{}"}, {401, R"({"records":[{}]})"}, {200, "not json"},
      {200, R"({"records":{"a":1}})"}, {200, R"({"other":[]})"}, {200, "[1,2]"},
  };
  for (const auto& a : answers) {
    auto server = test::start_http_server([a](const auto&) { return a; });
    EXPECT_TRUE(fetch_timeline(test::client_for(*server), "ns", 10).empty()) << a.body;
  }
  EXPECT_TRUE(fetch_timeline(MemoryClient{"http://127.0.0.1:" + std::to_string(test::refused_port()), "k"}, "ns", 10).empty());
  EXPECT_FALSE(network_error());
}

TEST_F(ClientTest, PostFailureMapping) {
  struct Case { ScriptedAnswer answer; bool returns; };
  const Case cases[] = {
      {{200, R"({"records":[]})"}, true},
      {{399, R"({"a":1})"}, true},
      {{400, R"({"a":1})"}, false},
      {{401, R"({"error":"bad key"})"}, false},
      {{500, R"({"a":1})"}, false},
      {{200, "<html>"}, false},
      {{200, ""}, false},
  };
  for (const auto& c : cases) {
    auto server = test::start_http_server([&c](const auto&) { return c.answer; });
    auto client = test::client_for(*server);
    EXPECT_EQ(post_json(client, client.base_url + "/v1/x", json{{"a", 1}}).has_value(), c.returns)
        << c.answer.status << " " << c.answer.body;
  }
  EXPECT_FALSE(network_error());  // HTTP statuses never set the flag

  MemoryClient refused{"http://127.0.0.1:" + std::to_string(test::refused_port()), "k"};
  EXPECT_FALSE(post_json(refused, refused.base_url + "/v1/x", json::object()));
  EXPECT_TRUE(network_error());
}

TEST_F(ClientTest, EmptyBaseUrlFailsQuietly) {
  MemoryClient client{"", "k"};
  EXPECT_FALSE(query_records(client, "ns", json{{"kind", {"mistake"}}, {"topK", 10}}));
  EXPECT_TRUE(fetch_timeline(client, "ns", 5).empty());
  EXPECT_FALSE(fetch_stats(client, "ns"));
}

TEST_F(ClientTest, SlowServiceIsCutOffAtTheRequestLimit) {
  auto server = test::start_http_server([](const auto&) { return ScriptedAnswer{200, "{}", 4500}; });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(post_json(test::client_for(*server), test::server_base_url(*server) + "/v1/x", json::object()));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 4.4);  // the 3-second limit, not the service, ended the request
  EXPECT_TRUE(network_error());
}

TEST_F(ClientTest, QueryEncodesTheNamespaceAsOneSegment) {
  auto server = test::start_http_server([](const auto&) {
    return ScriptedAnswer{200, R"({"records":[{"text":"t","score":0.5}]})"};
  });
  json body = json::object();
  body["text"] = "git push";
  body["kind"] = {"mistake"};
  body["topK"] = 10;
  auto records = query_records(test::client_for(*server), "team/x", body);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0]["score"], 0.5);
  auto requests = test::server_requests(*server);
  EXPECT_EQ(requests[0].target, "/v1/records/team%2Fx/query");
  EXPECT_EQ(requests[0].body, R"({"text":"git push","kind":["mistake"],"topK":10})");

  // A "#" would end the path at "a", a "?" would start a query string, a "/" or a ".." would
  // change the path.
  for (auto [ns, target] : {std::pair{"a#b", "/v1/records/a%23b/query"}, {"a?b c", "/v1/records/a%3Fb%20c/query"},
                            {"t/50%", "/v1/records/t%2F50%25/query"}, {"..", "/v1/records/%2E%2E/query"}}) {
    query_records(test::client_for(*server), ns, body);
    EXPECT_EQ(test::server_requests(*server).back().target, target) << ns;
  }

  auto no_records = test::start_http_server([](const auto&) { return ScriptedAnswer{200, R"({"records":"x"})"}; });
  EXPECT_FALSE(query_records(test::client_for(*no_records), "ns", body));
}

TEST_F(ClientTest, StatisticsAndTheirAlternativeNames) {
  struct Case { std::string body; std::int64_t count, oldest, newest, mistakes; };
  const Case cases[] = {
      {R"({"recordCount":1234,"byKind":{"mistake":4,"x":"5"},"oldestTs":10,"newestTs":20})", 1234, 10, 20, 4},
      {R"({"record_count":7,"by_kind":{"mistake":2},"oldest_ts":1,"newest_ts":2})", 7, 1, 2, 2},
      {R"({"recordCount":"9","record_count":3,"byKind":"str","by_kind":{"mistake":1}})", 0, 0, 0, 0},
      {R"({"recordCount":2.5,"byKind":{"mistake":1.5}})", 0, 0, 0, 0},
      {R"({})", 0, 0, 0, 0},
      // Beyond the signed range counts as no number, never as a wrapped negative one.
      {R"({"recordCount":18446744073709551615,"byKind":{"mistake":9223372036854775808},"oldestTs":-5,)"
       R"("newestTs":9223372036854775807})", 0, -5, INT64_MAX, 0},
  };
  for (const auto& c : cases) {
    auto server = test::start_http_server([&c](const auto&) { return ScriptedAnswer{200, c.body}; });
    auto stats = fetch_stats(test::client_for(*server), "team/x");
    ASSERT_TRUE(stats) << c.body;
    EXPECT_EQ(stats->record_count, c.count) << c.body;
    EXPECT_EQ(stats->oldest_ts, c.oldest) << c.body;
    EXPECT_EQ(stats->newest_ts, c.newest) << c.body;
    EXPECT_EQ(stats_count_by_kind(*stats, "mistake"), c.mistakes) << c.body;
    EXPECT_EQ(stats_count_by_kind(*stats, "absent"), 0);
    EXPECT_EQ(test::server_requests(*server)[0].target, "/v1/records/team%2Fx/stats");
  }
  auto failing = test::start_http_server([](const auto&) { return ScriptedAnswer{503, "{}"}; });
  EXPECT_FALSE(fetch_stats(test::client_for(*failing), "ns"));
}

TEST_F(ClientTest, SharedClientServesManyThreadsAtOnce) {
  std::atomic<int> seen{0};
  auto server = test::start_http_server([&seen](const auto&) {
    ++seen;
    return ScriptedAnswer{200, R"({"records":[]})"};
  });
  auto client = test::client_for(*server);
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  // Four threads: the test server's listen backlog is five connections.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (query_records(client, "ns", json{{"topK", 1}})) ++answered;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 80);
  EXPECT_EQ(seen.load(), 80);
  EXPECT_FALSE(network_error());
}

}  // namespace
}  // namespace tavrin
