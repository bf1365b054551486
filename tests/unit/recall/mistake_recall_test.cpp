#include "recall/mistake_recall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "http_test_server.h"
#include "recall/recall_cache.h"
#include "runtime/state_dir.h"
#include "test_env.h"

namespace tavrin {
namespace {

using test::ScriptedAnswer;

const char* const routing_variables[] = {"TAVRIN_RECALL_BACKEND", "TAVRIN_PER_DOMAIN", "TAVRIN_DOMAINS",
                                         "TAVRIN_RECALL_CACHE"};

TEST(MistakeRecallBackend, Names) {
  test::ScopedEnv env;
  struct Case { std::optional<std::string> value; const char* backend; };
  const Case cases[] = {
      {std::nullopt, "qbound"}, {"", "qbound"},       {"qbound", "qbound"},  {"kg", "qbound"},
      {"cosine", "cosine"},     {"records", "cosine"}, {" Semantic ", "cosine"}, {"COSINE\n", "cosine"},
      {"semantic search", "qbound"},
  };
  for (const auto& c : cases) {
    if (c.value) env.set("TAVRIN_RECALL_BACKEND", *c.value);
    else env.unset("TAVRIN_RECALL_BACKEND");
    EXPECT_EQ(recall_backend(), c.backend) << c.value.value_or("(unset)");
  }
}

struct RouteCase {
  const char* action;
  std::optional<std::string> domain;
};

TEST(RouteDomain, BuiltInTable) {
  test::ScopedEnv env;
  for (const char* name : routing_variables) env.unset(name);
  const RouteCase cases[] = {
      // "git push" and "origin main"; " git " does not match after "=".
      {"Bash command=git push --force origin main", "git"},
      {"Bash command=ls -la", std::nullopt},
      {"", std::nullopt},
      {"Read file_path=/src/default.txt", std::nullopt},  // "def " is not in "default"
      {"Bash command=GIT PUSH", "git"},                    // matched lower-cased
      // naming ("function") and code ("refactor") tie: the earlier row wins.
      {"Edit description=refactor the function", "naming"},
      // A keyword counts once: naming stays at 1 against git's 3.
      {"function function function git push origin main", "git"},
      // Overlapping keywords all count: git's "git push", " git " and "origin main" beat library's
      // "download" and "package", which would win a 2:2 tie.
      {"x git push origin main; download package", "git"},
      {"Bash command=kubectl rollback production", "ops"},
      {"Grep pattern=Traceback in the crash log", "debug"},
  };
  for (const auto& c : cases) EXPECT_EQ(route_domain(c.action), c.domain) << c.action;
}

TEST(RouteDomain, SwitchedOff) {
  test::ScopedEnv env;
  for (const char* name : routing_variables) env.unset(name);
  struct Case { const char* value; bool on; };
  const Case cases[] = {
      {"No", false}, {" off ", false}, {"0", false}, {"FALSE", false}, {"", false}, {"  ", false},
      {"auto", true}, {"yes", true}, {"on", true},
  };
  for (const auto& c : cases) {
    env.set("TAVRIN_PER_DOMAIN", c.value);
    EXPECT_EQ(route_domain("Bash command=git push origin main").has_value(), c.on) << c.value;
  }
}

TEST(RouteDomain, CustomDomainsReplaceTheTable) {
  test::ScopedEnv env;
  for (const char* name : routing_variables) env.unset(name);
  env.unset("TAVRIN_DOMAIN_KEYWORDS_PAYMENTS");
  env.unset("TAVRIN_DOMAIN_KEYWORDS_INFRA");
  env.set("TAVRIN_DOMAINS", " Payments, ,Infra,");
  // Without keyword variables a domain's keyword is its name in lower case; the name keeps its case.
  EXPECT_EQ(route_domain("Bash command=curl /PAYMENTS/refund"), "Payments");
  EXPECT_EQ(route_domain("Bash command=terraform apply infra/"), "Infra");
  // The built-in "git" domain is not consulted once custom domains are in force.
  EXPECT_EQ(route_domain("Bash command=git push origin main"), std::nullopt);

  // Keywords are trimmed and lower-cased, empty entries dropped; the variable is named after the
  // upper-cased domain name.
  env.set("TAVRIN_DOMAIN_KEYWORDS_PAYMENTS", " Stripe ,,invoice ");
  env.set("TAVRIN_DOMAIN_KEYWORDS_INFRA", "terraform,apply,stripe");
  EXPECT_EQ(route_domain("Bash command=stripe invoice list"), "Payments");
  EXPECT_EQ(route_domain("Bash command=terraform apply"), "Infra");
  EXPECT_EQ(route_domain("Bash command=stripe"), "Payments");  // 1:1, the first written wins
  EXPECT_EQ(route_domain("Bash command=payments"), std::nullopt);  // the name is no longer a keyword

  env.set("TAVRIN_DOMAINS", "caf\xC3\xA9");
  env.set("TAVRIN_DOMAIN_KEYWORDS_CAF\xC3\x89", "espresso");
  EXPECT_EQ(route_domain("Bash command=make ESPRESSO"), "caf\xC3\xA9");
  env.unset("TAVRIN_DOMAIN_KEYWORDS_CAF\xC3\x89");

  env.set("TAVRIN_DOMAINS", " , ");  // no name left: the built-in table again
  EXPECT_EQ(route_domain("Bash command=git push origin main"), "git");
}

// A memory service that answers by request target; anything unscripted gets 404.
struct FakeService {
  std::map<std::string, ScriptedAnswer> answers;
  test::TestHttpServerPtr server;

  explicit FakeService(std::map<std::string, ScriptedAnswer> scripted) : answers(std::move(scripted)) {
    server = test::start_http_server([this](const test::RecordedRequest& request) {
      auto it = answers.find(request.target);
      return it != answers.end() ? it->second : ScriptedAnswer{404, "{}"};
    });
  }
  MemoryClient client() const { return test::client_for(*server); }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& request : test::server_requests(*server)) out.push_back(request.target);
    return out;
  }
};

ScriptedAnswer graph_answer(const std::string& context) {
  return {200, R"({"facts_used":[{"s":"a"}],"context":")" + context + "\"}"};
}
const ScriptedAnswer no_facts{200, R"({"facts_used":[],"context":""})"};
const ScriptedAnswer no_records{200, R"({"records":[]})"};
const ScriptedAnswer failure{500, "{}"};

struct MistakeRecallTest : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv env;
  void SetUp() override {
    for (const char* name : routing_variables) env.unset(name);
    env.set("LOCALAPPDATA", dir.path);
    ASSERT_TRUE(create_state_dir());
  }
  std::vector<std::string> cache_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(state_dir())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

std::vector<std::pair<double, std::string>> plain(const std::vector<RecallHit>& hits) {
  std::vector<std::pair<double, std::string>> out;
  for (const auto& hit : hits) out.emplace_back(hit.score, hit.text);
  return out;
}

const char* const git_action = "Bash command=git push origin main";
const char* const plain_action = "Bash command=ls -la";

TEST_F(MistakeRecallTest, GraphAnswerIsOneHitAboveAnyThreshold) {
  FakeService service({{"/v1/hd/kg/ns_git_rules/context", graph_answer("Never push to main.")}});
  auto hits = mistake_recall(service.client(), "ns", git_action, 3, 0.9);
  EXPECT_EQ(plain(hits), (std::vector<std::pair<double, std::string>>{{1.0, "Never push to main."}}));
  auto requests = test::server_requests(*service.server);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/hd/kg/ns_git_rules/context");
  EXPECT_EQ(requests[0].body, R"({"question":"Bash command=git push origin main","top_k":3,"format":"plain"})");
}

TEST_F(MistakeRecallTest, RecordsQueryForm) {
  env.set("TAVRIN_RECALL_BACKEND", "cosine");
  FakeService service({{"/v1/records/ns/query", no_records}});
  mistake_recall(service.client(), "ns", "  Bash command=ls -la ", 50, 0.3);
  auto requests = test::server_requests(*service.server);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].api_key, "tv_testkey");
  EXPECT_EQ(requests[0].body, R"({"text":"  Bash command=ls -la ","kind":["mistake"],"topK":10})");
}

TEST_F(MistakeRecallTest, FallbackChain) {
  using Hits = std::vector<std::pair<double, std::string>>;
  const std::string three_weak = R"({"records":[{"score":0.2,"text":"a"},{"score":0.1,"text":"b"},{"score":0.29,"text":"c"}]})";
  const std::string good = R"({"records":[{"score":0.8,"text":"old mistake"}]})";
  const std::string base_good = R"({"records":[{"score":0.6,"text":"base mistake"}]})";
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    const char* action;
    std::map<std::string, ScriptedAnswer> script;
    std::vector<std::string> targets;
    Hits hits;
  };
  const Case cases[] = {
      {"silent domain graph asks the base graph", {}, git_action,
       {{"/v1/hd/kg/ns_git_rules/context", no_facts}, {"/v1/hd/kg/ns_rules/context", graph_answer("base rule")}},
       {"/v1/hd/kg/ns_git_rules/context", "/v1/hd/kg/ns_rules/context"},
       {{1.0, "base rule"}}},
      {"a no-facts sentence goes straight to the records", {}, git_action,
       {{"/v1/hd/kg/ns_git_rules/context", graph_answer("No facts in KG matched the question's entities")},
        {"/v1/records/ns_git/query", {200, good}}},
       {"/v1/hd/kg/ns_git_rules/context", "/v1/records/ns_git/query"},
       {{0.8, "old mistake"}}},
      {"every source failing gives four requests and nothing", {}, git_action, {},
       {"/v1/hd/kg/ns_git_rules/context", "/v1/hd/kg/ns_rules/context", "/v1/records/ns_git/query",
        "/v1/records/ns/query"},
       {}},
      {"an empty domain namespace falls back to the base namespace", {}, git_action,
       {{"/v1/hd/kg/ns_git_rules/context", failure}, {"/v1/hd/kg/ns_rules/context", graph_answer("")},
        {"/v1/records/ns_git/query", no_records}, {"/v1/records/ns/query", {200, base_good}}},
       {"/v1/hd/kg/ns_git_rules/context", "/v1/hd/kg/ns_rules/context", "/v1/records/ns_git/query",
        "/v1/records/ns/query"},
       {{0.6, "base mistake"}}},
      {"weak domain hits are an answer: no base query", {{"TAVRIN_RECALL_BACKEND", "cosine"}}, git_action,
       {{"/v1/records/ns_git/query", {200, three_weak}}, {"/v1/records/ns/query", {200, base_good}}},
       {"/v1/records/ns_git/query"},
       {}},
      {"an empty base graph answer moves on to the records", {}, plain_action,
       {{"/v1/hd/kg/ns_rules/context", graph_answer("No facts in KG for ns_rules")},
        {"/v1/records/ns/query", {200, good}}},
       {"/v1/hd/kg/ns_rules/context", "/v1/records/ns/query"},
       {{0.8, "old mistake"}}},
      {"routing off uses the base names", {{"TAVRIN_PER_DOMAIN", "No"}}, git_action,
       {{"/v1/records/ns/query", {200, good}}},
       {"/v1/hd/kg/ns_rules/context", "/v1/records/ns/query"},
       {{0.8, "old mistake"}}},
      {"custom domains keep their case", {{"TAVRIN_DOMAINS", "Payments, ,Infra"}},
       "Bash command=curl /payments",
       {{"/v1/records/ns_Payments/query", {200, good}}},
       {"/v1/hd/kg/ns_Payments_rules/context", "/v1/hd/kg/ns_rules/context", "/v1/records/ns_Payments/query"},
       {{0.8, "old mistake"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv settings;
    settings.set("TAVRIN_RECALL_CACHE", "off");
    for (const auto& [name, value] : c.settings) settings.set(name, value);
    FakeService service(c.script);
    EXPECT_EQ(plain(mistake_recall(service.client(), "ns", c.action, 3, 0.3)), c.hits);
    EXPECT_EQ(service.targets(), c.targets);
  }
}

TEST_F(MistakeRecallTest, RecordsAreFilteredInServiceOrder) {
  env.set("TAVRIN_RECALL_BACKEND", "cosine");
  env.set("TAVRIN_RECALL_CACHE", "off");
  FakeService service({{"/v1/records/ns/query",
                        {200, R"({"records":[{"score":0.4,"text":"second best"},{"score":0.9,"text":"best"},)"
                              R"({"text":"no score"},{"score":"0.95","text":"string score"},)"
                              R"({"score":0.8,"text":"No facts in KG matched the question's entities"},)"
                              R"({"score":0.3,"text":7},5,{"score":0.29,"text":"just below"}]})"}}});
  using Hits = std::vector<std::pair<double, std::string>>;
  // Not re-sorted; the threshold is inclusive; a text that is not a string is empty.
  EXPECT_EQ(plain(mistake_recall(service.client(), "ns", plain_action, 3, 0.3)),
            (Hits{{0.4, "second best"}, {0.9, "best"}, {0.3, ""}}));
  // Records without a usable score count as 0.0 and pass only a threshold of 0.
  EXPECT_EQ(plain(mistake_recall(service.client(), "ns", plain_action, 3, 0.0)),
            (Hits{{0.4, "second best"}, {0.9, "best"}, {0.0, "no score"}, {0.0, "string score"}, {0.3, ""},
                  {0.0, ""}, {0.29, "just below"}}));
}

TEST_F(MistakeRecallTest, NothingToAskWithoutTopKOrText) {
  FakeService service({});
  EXPECT_TRUE(mistake_recall(service.client(), "ns", plain_action, 0, 0.3).empty());
  EXPECT_TRUE(mistake_recall(service.client(), "ns", plain_action, -2, 0.3).empty());
  EXPECT_TRUE(mistake_recall(service.client(), "ns", " \n ", 3, 0.3).empty());
  EXPECT_TRUE(service.targets().empty());
  EXPECT_TRUE(cache_files().empty());
}

TEST_F(MistakeRecallTest, CacheAnswersRepeatsForTwentySeconds) {
  FakeService service({});  // every request fails
  EXPECT_TRUE(mistake_recall(service.client(), "ns", git_action, 3, 0.3).empty());
  EXPECT_EQ(service.targets().size(), 4u);
  const std::string path = recall_cache_file(RecallLayer::Mistake, "ns", git_action, 3, 0.3, "qbound");
  EXPECT_EQ(cache_files(), std::vector<std::string>{std::filesystem::path(path).filename().string()});

  // The empty result is served from the file.
  EXPECT_TRUE(mistake_recall(service.client(), "ns", git_action, 3, 0.3).empty());
  EXPECT_EQ(service.targets().size(), 4u);

  // A cached hit comes back unchanged, whatever the service would say now.
  test::write_file(path, R"({"ts":)" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch()).count()) +
                             R"(,"recs":[[0.1,"cached"]]})");
  EXPECT_EQ(plain(mistake_recall(service.client(), "ns", git_action, 3, 0.3)),
            (std::vector<std::pair<double, std::string>>{{0.1, "cached"}}));
  EXPECT_EQ(service.targets().size(), 4u);

  // Another threshold or backend is another key.
  mistake_recall(service.client(), "ns", git_action, 3, 0.35);
  EXPECT_EQ(service.targets().size(), 8u);
  env.set("TAVRIN_RECALL_BACKEND", "cosine");
  mistake_recall(service.client(), "ns", git_action, 3, 0.3);
  EXPECT_EQ(service.targets().size(), 10u);
  env.unset("TAVRIN_RECALL_BACKEND");

  // 25 seconds later the entry is stale: the service is asked and the file rewritten.
  test::write_file(path, R"({"ts":1000,"recs":[[0.1,"cached"]]})");
  EXPECT_TRUE(mistake_recall(service.client(), "ns", git_action, 3, 0.3).empty());
  EXPECT_EQ(service.targets().size(), 14u);
  auto rewritten = test::read_file(path);
  ASSERT_TRUE(rewritten);
  EXPECT_NE(rewritten->find(R"(,"recs":[]})"), std::string::npos) << *rewritten;
}

TEST_F(MistakeRecallTest, DestructiveCallsBypassTheCache) {
  FakeService service({{"/v1/hd/kg/ns_rules/context", graph_answer("Never delete what you did not create.")}});
  for (int run = 1; run <= 2; ++run) {
    EXPECT_EQ(mistake_recall(service.client(), "ns", "Bash command=rm -rf /tmp/x", 3, 0.3).size(), 1u);
    EXPECT_EQ(service.targets().size(), static_cast<std::size_t>(run));
  }
  EXPECT_TRUE(cache_files().empty());
}

TEST_F(MistakeRecallTest, SwitchedOffCacheIsNeitherReadNorWritten) {
  env.set("TAVRIN_RECALL_CACHE", "False");
  FakeService service({{"/v1/hd/kg/ns_rules/context", graph_answer("rule")}});
  mistake_recall(service.client(), "ns", plain_action, 3, 0.3);
  mistake_recall(service.client(), "ns", plain_action, 3, 0.3);
  EXPECT_EQ(service.targets().size(), 2u);
  EXPECT_TRUE(cache_files().empty());
}

}  // namespace
}  // namespace tavrin
