#include "memory/kg_context.h"

#include <gtest/gtest.h>

#include "http_test_server.h"
#include "runtime/process_state.h"

namespace tavrin {
namespace {

using test::ScriptedAnswer;

TEST(KgContext, RequestGoesToTheGraphPathWithACappedCount) {
  auto server = test::start_http_server(
      [](const auto&) { return ScriptedAnswer{200, R"({"facts_used":[{}],"context":"rule"})"}; });
  // The graph's name is one path segment, slashes and all encoded; the question is sent untrimmed.
  EXPECT_EQ(kg_context(test::client_for(*server), "team/x_git_rules", "  git push \n", 50), "rule");
  EXPECT_EQ(kg_context(test::client_for(*server), "ns_rules", "q", 3), "rule");
  EXPECT_EQ(kg_context(test::client_for(*server), "a#b?c_rules", "q", 3), "rule");
  auto requests = test::server_requests(*server);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].target, "/v1/hd/kg/a%23b%3Fc_rules/context");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/hd/kg/team%2Fx_git_rules/context");
  EXPECT_EQ(requests[0].api_key, "tv_testkey");
  EXPECT_EQ(requests[0].body, R"({"question":"  git push \n","top_k":10,"format":"plain"})");
  EXPECT_EQ(requests[1].body, R"({"question":"q","top_k":3,"format":"plain"})");
}

TEST(KgContext, BlankQuestionSendsNothing) {
  auto server = test::start_http_server([](const auto&) { return ScriptedAnswer{}; });
  for (const char* question : {"", "   ", " \n\t ", "\xE3\x80\x80"}) {  // the last: ideographic space
    EXPECT_FALSE(kg_context(test::client_for(*server), "ns_rules", question, 3)) << question;
  }
  EXPECT_TRUE(test::server_requests(*server).empty());
}

TEST(KgContext, OnlyAnAnswerThatUsedFactsCounts) {
  struct Case { ScriptedAnswer answer; std::optional<std::string> expected; };
  const Case cases[] = {
      {{200, R"({"facts_used":[1],"context":"use rebase"})"}, "use rebase"},
      {{200, R"({"facts_used":[1,2],"context":""})"}, ""},  // the caller decides what empty means
      {{200, R"({"facts_used":[],"context":"use rebase"})"}, std::nullopt},
      {{200, R"({"context":"use rebase"})"}, std::nullopt},
      {{200, R"({"facts_used":{"a":1},"context":"use rebase"})"}, std::nullopt},
      {{200, R"({"facts_used":"f","context":"use rebase"})"}, std::nullopt},
      {{200, R"({"facts_used":[1],"context":42})"}, std::nullopt},
      {{200, R"({"facts_used":[1]})"}, std::nullopt},
      {{200, R"([{"facts_used":[1],"context":"x"}])"}, std::nullopt},
      {{500, R"({"facts_used":[1],"context":"x"})"}, std::nullopt},
      {{200, "not json"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto server = test::start_http_server([&c](const auto&) { return c.answer; });
    EXPECT_EQ(kg_context(test::client_for(*server), "g", "question", 3), c.expected)
        << c.answer.status << " " << c.answer.body;
  }
}

TEST(KgContext, UnreachableServiceIsNoAnswer) {
  clear_network_error();
  MemoryClient refused{"http://127.0.0.1:" + std::to_string(test::refused_port()), "k"};
  EXPECT_FALSE(kg_context(refused, "g", "question", 3));
  EXPECT_TRUE(network_error());
  clear_network_error();
}

TEST(KgContext, EmptyGraphAnswers) {
  struct Case { const char* text; bool empty; };
  const Case cases[] = {
      {"No facts in KG matched the question's entities", true},
      {"  \n\tNo facts in KG matched the question's entities", true},
      {"No facts in KG ", true},  // the trailing space is the whole test, even at the end
      {"No facts in KG for this namespace", true},
      {"Rules: none of them matched the question's entities.", true},
      {"No facts in KG", false},
      {"no facts in kg for this namespace", false},
      {"Rules matched the Question's entities", false},
      {"No facts in KG\nmatched", false},
      {"Never force-push main.", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_empty_kg_answer(c.text), c.empty) << c.text;
}

}  // namespace
}  // namespace tavrin
