#include "context/per_turn_recall.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "context/recall_block.h"
#include "http_test_server.h"
#include "test_env.h"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using test::RecordedRequest;
using test::ScriptedAnswer;

const json hits = json::parse(R"([{"id":"r2","kind":"tool_failure","text":"TOOL FAILED: Bash","tags":["tool:Bash"],"ts":1700000000005,"score":0.71},
                                  {"id":"r1","kind":"user_prompt","text":"USER PROMPT: deploy","tags":[],"ts":1700000000001,"score":0.52}])");

struct PerTurnRecallTest : ::testing::Test {
  test::ScopedEnv env;
  ScriptedAnswer reply{200, json{{"records", hits}}.dump()};
  test::TestHttpServerPtr server = test::start_http_server([this](const RecordedRequest&) { return reply; });

  std::string recall(const std::string& event_text, const std::string& ns = "team/x") {
    HookEvent event = json::parse(event_text);
    TakeoverContext ctx{test::client_for(*server), ns, std::nullopt, event,
                        "UserPromptSubmit"};
    return per_turn_recall(ctx);
  }

  std::vector<RecordedRequest> requests() { return test::server_requests(*server); }
};

TEST_F(PerTurnRecallTest, AsksAgentRecallWithThePromptAsTyped) {
  env.set("TAVRIN_PER_TURN_RECALL", "3");
  EXPECT_EQ(recall(R"({"prompt":"  deploy the app \n"})"), build_recall_block({hits[0], hits[1]}));
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/v1/agent/recall");
  EXPECT_EQ(sent[0].api_key, "tv_testkey");
  EXPECT_EQ(sent[0].content_type, "application/json");
  // Room for the session's own records, which are left out after the answer.
  EXPECT_EQ(sent[0].body, R"({"query":"  deploy the app \n","namespace":"team/x","top_k":23})");
}

// "Records from prior sessions, most-recent first": the current session's own records are left
// out, the best of the rest kept, and shown newest first.
TEST_F(PerTurnRecallTest, ShowsTheBestRecordsOfPriorSessionsNewestFirst) {
  reply = {200, json{{"records", json::parse(R"([
      {"id":"own","kind":"user_prompt","text":"USER PROMPT: deploy now","tags":["claude-code","session:9c1d2e3f"],"ts":1700000000009,"score":0.9},
      {"id":"own2","kind":"fix","text":"x","tags":["session:9c1d2e3f-aaaa-bbbb"],"meta":{"session_id":"9c1d2e3f-aaaa-bbbb"},"ts":1700000000008,"score":0.8},
      {"id":"old","kind":"mistake","text":"deploy on friday broke prod","tags":["session:11112222"],"ts":1700000000001,"score":0.7},
      {"id":"new","kind":"decision","text":"deploy through CI","tags":["session:33334444"],"ts":1700000000005,"score":0.6},
      {"id":"third","kind":"note","text":"deploy docs","tags":[],"ts":1700000000007,"score":0.5}])")}}.dump()};
  env.set("TAVRIN_PER_TURN_RECALL", "2");
  std::string block = recall(R"({"prompt":"deploy","session_id":"9c1d2e3f-aaaa-bbbb"})");
  EXPECT_EQ(block.find("deploy now"), std::string::npos) << block;
  EXPECT_EQ(block.find("deploy docs"), std::string::npos) << block;  // third best of the rest
  std::size_t newer = block.find("deploy through CI"), older = block.find("deploy on friday");
  ASSERT_NE(newer, std::string::npos) << block;
  ASSERT_NE(older, std::string::npos) << block;
  EXPECT_LT(newer, older);
}

TEST_F(PerTurnRecallTest, HitCountIsCappedAt25) {
  for (const char* setting : {"25", "26", "100", "+9223372036854775807"}) {
    env.set("TAVRIN_PER_TURN_RECALL", setting);
    recall(R"({"prompt":"deploy"})");
  }
  auto sent = requests();
  ASSERT_EQ(sent.size(), 4u);
  for (const auto& r : sent) EXPECT_EQ(r.body, R"({"query":"deploy","namespace":"team/x","top_k":25})");
}

TEST_F(PerTurnRecallTest, NoRequestWhenOffOrBlank) {
  for (const char* setting : {"<unset>", "0", "-3", "on", "", " 5", "5 ", "1.5", "99999999999999999999"}) {
    if (std::string(setting) == "<unset>") env.unset("TAVRIN_PER_TURN_RECALL");
    else env.set("TAVRIN_PER_TURN_RECALL", setting);
    EXPECT_EQ(recall(R"({"prompt":"deploy"})"), "") << setting;
  }
  env.set("TAVRIN_PER_TURN_RECALL", "5");
  for (const char* event : {R"({"prompt":"   "})", R"({"prompt":" \n\t"})", R"({"prompt":""})", R"({"prompt":42})", R"({})"}) {
    EXPECT_EQ(recall(event), "") << event;
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(PerTurnRecallTest, NothingFromAnEmptyOrFailedAnswer) {
  env.set("TAVRIN_PER_TURN_RECALL", "5");
  const ScriptedAnswer answers[] = {{200, R"({"records":[]})"}, {200, R"({"results":[{"kind":"k"}]})"},
                                    {200, R"({"records":{"kind":"k"}})"}, {200, "[]"}, {200, "not json"},
                                    {500, json{{"records", hits}}.dump()}, {401, "{}"}};
  for (const auto& a : answers) {
    reply = a;
    EXPECT_EQ(recall(R"({"prompt":"deploy"})"), "") << a.status << " " << a.body;
  }
  EXPECT_EQ(requests().size(), std::size(answers));
}

}  // namespace
}  // namespace tavrin
