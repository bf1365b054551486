// `tavrin memory ...` as a user runs it: the built command against the local memory service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <set>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "memory/client.h"
#include "http_test_server.h"
#include "memory_server.h"
#include "run_program.h"
#include "runtime/text.h"
#include "test_env.h"

#if defined(TAVRIN_MEMORY_SERVER_BIN) && defined(TAVRIN_BIN)

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;

const std::string long_failure =
    "TOOL FAILED: Bash\nINPUT: npm test\nERROR: Error: Cannot find module 'left-pad' from the test runner "
    "while loading the suite under test/unit, which stops every later case";

struct TavrinMemoryCommand : ::testing::Test {
  test::TempDir home;
  test::TempDir data;
  test::MemoryServerPtr server = test::start_memory_server(TAVRIN_MEMORY_SERVER_BIN, data.path);

  void SetUp() override {
    ASSERT_TRUE(server) << test::read_file(data.file("server.log")).value_or("");
    // A minute apart, so that the newest-first order and the times are fixed.
    write("shop", json::array({
                      {{"id", "cc-a1"}, {"kind", "tool_failure"}, {"text", long_failure}, {"ts", 1797360575292}},
                      {{"id", "cc-a2"}, {"kind", "fix"}, {"text", "RESOLVED-BY: npm ci && npm test"},
                       {"tags", json::array({"fix"})}, {"ts", 1797360635292}},
                      {{"id", "cc-a3"}, {"kind", "decision"}, {"text", "Orders use Postgres 16"}, {"ts", 1797360695292}},
                  }));
    write("other", json::array({{{"id", "cc-b1"}, {"kind", "note"}, {"text", "unrelated"}, {"ts", 1797360755292}}}));
  }

  void write(const std::string& ns, const json& items) {
    MemoryClient client{server->base_url(), server->key};
    ASSERT_TRUE(post_json(client, server->base_url() + "/v1/records/" + ns, json{{"items", items}}));
  }

  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"HOME", home.path}, {"TZ", "UTC"}, {"TAVRIN_URL", server->base_url()}, {"TAVRIN_API_KEY", server->key}};
  }

  test::ProgramRun tavrin(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> environment) {
    test::ProgramInput input;
    input.args = std::move(args);
    input.env = std::move(environment);
    return test::run_program(TAVRIN_BIN, input);
  }
  test::ProgramRun tavrin(std::vector<std::string> args) { return tavrin(std::move(args), env()); }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    start = nl == std::string::npos ? text.size() : nl + 1;
  }
  return lines;
}

// Without a graphical session (and with --no-browser) the link is printed only; it works once.
TEST_F(TavrinMemoryCommand, OpenPrintsAOneTimeLoginLinkToTheViewer) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"memory", "open"},
                                               std::vector<std::string>{"memory", "open", "--no-browser"}}) {
    test::ProgramRun r = tavrin(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::size_t at = r.out.find(server->base_url() + "/login?token=");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Opened in your browser"), std::string::npos) << r.out;
    if (args.size() == 2) {
      EXPECT_NE(r.out.find("No browser was started (no graphical session"), std::string::npos) << r.out;
    }
    std::string path = r.out.substr(at + server->base_url().size(), r.out.find('\n', at) - at - server->base_url().size());
    httplib::Client browser("127.0.0.1", server->port);
    auto first = browser.Get(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->get_header_value("Set-Cookie").find("tavrin_viewer="), 0u) << first->get_header_value("Set-Cookie");
    auto again = browser.Get(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 401);
  }
  test::ProgramRun usage = tavrin({"memory", "open", "extra"});
  EXPECT_EQ(usage.exit_status, 2);
}

TEST_F(TavrinMemoryCommand, ListsNamespacesThenTheNewestRecordsOfOne) {
  test::ProgramRun r = tavrin({"memory", "list"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAMESPACE  RECORDS  NEWEST\n"
            "other            1  2026-12-15 18:52\n"
            "shop             3  2026-12-15 18:51\n");

  r = tavrin({"memory", "list", "shop", "--limit", "2"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID     KIND      TIME              TEXT\n"
            "cc-a3  decision  2026-12-15 18:51  Orders use Postgres 16\n"
            "cc-a2  fix       2026-12-15 18:50  RESOLVED-BY: npm ci && npm test\n");

  r = tavrin({"memory", "list", "--json"});
  json answer = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << r.out;
  EXPECT_EQ(answer["namespaces"][1]["recordCount"], 3);

  r = tavrin({"memory", "list", "--ns", "empty"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "No records in namespace empty.\n");
}

TEST_F(TavrinMemoryCommand, SearchRanksAlignsAndCutsToTheWidth) {
  test::ProgramRun r = tavrin({"memory", "search", "npm", "test", "--ns", "shop"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], "ID     KIND          TIME              SCORE  TEXT");
  std::size_t text_column = lines[0].find("TEXT");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_LE(char_count(lines[i]), 100u) << lines[i];  // no terminal: 100 columns
    EXPECT_EQ(lines[i].substr(text_column - 2, 2), "  ") << lines[i];
    EXPECT_NE(lines[i][text_column], ' ') << lines[i];
  }
  // The failure's text is one line, cut with an ellipsis.
  std::string failure_row;
  for (const auto& line : lines)
    if (line.starts_with("cc-a1")) failure_row = line;
  ASSERT_FALSE(failure_row.empty()) << r.out;
  EXPECT_NE(failure_row.find("TOOL FAILED: Bash INPUT: npm test ERROR:"), std::string::npos);
  EXPECT_TRUE(failure_row.ends_with("\xE2\x80\xA6")) << failure_row;

  // A query is often a command line: its flags after the first word are query words.
  r = tavrin({"memory", "search", "--ns", "shop", "rm", "-rf", "dist", "--json"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(json::parse(r.out, nullptr, false).is_object()) << r.out;

  r = tavrin({"memory", "search", "npm", "test", "--ns", "shop", "--kind", "fix", "--json"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  json answer = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << r.out;
  ASSERT_EQ(answer["records"].size(), 1u);
  EXPECT_EQ(answer["records"][0]["id"], "cc-a2");
  EXPECT_TRUE(answer["records"][0]["score"].is_number());
}

TEST_F(TavrinMemoryCommand, ShowsAndForgetsOneRecordOfTheRecordingNamespace) {
  // The namespace comes from TAVRIN_AUTO_RECORD as the hook records it: team/shop:30 is shop.
  auto environment = env();
  environment.emplace_back("TAVRIN_AUTO_RECORD", "team/shop:30");
  test::ProgramRun r = tavrin({"memory", "show", "cc-a1"}, environment);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "id         cc-a1\n"
            "namespace  shop\n"
            "kind       tool_failure\n"
            "time       2026-12-15 18:49:35\n"
            "\n" + long_failure + "\n");

  r = tavrin({"memory", "forget", "cc-a1"}, environment);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "Forgot record cc-a1 in namespace shop.\n");

  r = tavrin({"memory", "search", "Cannot find module left-pad", "--ns", "team/shop", "--json"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out.find("cc-a1"), std::string::npos) << r.out;

  for (const auto& args : {std::vector<std::string>{"memory", "show", "cc-a1"}, {"memory", "forget", "cc-a1"}}) {
    r = tavrin(args, environment);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tavrin: no record with id cc-a1 in namespace shop\n");
  }
}

TEST_F(TavrinMemoryCommand, ForgettingANamespaceNeedsYesWithoutATerminal) {
  test::ProgramRun r = tavrin({"memory", "forget", "--all", "--ns", "shop"});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_NE(r.err.find("add --yes to confirm"), std::string::npos) << r.err;
  EXPECT_NE(tavrin({"memory", "list", "shop"}).out.find("cc-a3"), std::string::npos);

  r = tavrin({"memory", "forget", "--all", "--yes", "--ns", "shop"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "Forgot all 3 records of namespace shop.\n");
  EXPECT_EQ(tavrin({"memory", "list"}).out, "NAMESPACE  RECORDS  NEWEST\nother            1  2026-12-15 18:52\n");
}

TEST_F(TavrinMemoryCommand, ExportsEveryRecordAsJsonLines) {
  test::ProgramRun r = tavrin({"memory", "export", "--all-namespaces"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  std::vector<std::string> seen;
  for (const auto& line : lines) {
    json record = json::parse(line, nullptr, false);
    ASSERT_TRUE(record.is_object()) << line;
    seen.push_back(record["namespace"].get<std::string>() + "/" + record["id"].get<std::string>());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"other/cc-b1", "shop/cc-a3", "shop/cc-a2", "shop/cc-a1"}));
  EXPECT_EQ(json::parse(lines[3])["text"], long_failure);  // the whole text, line breaks and all

  // Past one page of the timeline the export follows its cursor; records written in one request
  // share their time, so the cursor's tie-breaker is what keeps every one of them.
  json many = json::array();
  for (int i = 0; i < 205; ++i) many.push_back({{"id", "n" + std::to_string(i)}, {"kind", "note"}, {"text", "note " + std::to_string(i)}});
  write("big", many);
  r = tavrin({"memory", "export", "--ns", "big"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::set<std::string> ids;
  for (const auto& line : lines_of(r.out)) ids.insert(json::parse(line)["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 205u);
  EXPECT_EQ(r.err, "");
}

TEST_F(TavrinMemoryCommand, FailuresAreExplainedWithoutTheKey) {
  const std::string wrong_key = "tv_wrongKey0123456789abcdefghijKLMNOP";
  test::ProgramRun r = tavrin({"memory", "list"}, {{"HOME", home.path}, {"TAVRIN_URL", server->base_url()},
                                                   {"TAVRIN_API_KEY", wrong_key}});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("refused the API key from TAVRIN_API_KEY (401)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(wrong_key), std::string::npos);

  // Without TAVRIN_API_KEY the local service's key file serves, but only for a service on this machine.
  std::string keys_dir = home.file("data/tavrin-memory");
  std::filesystem::create_directories(keys_dir);
  test::write_file(keys_dir + "/keys", "# made by tavrin-memory-server\n" + server->key + "\n");
  std::vector<std::pair<std::string, std::string>> no_key = {{"HOME", home.path}, {"XDG_DATA_HOME", home.file("data")},
                                                             {"TAVRIN_URL", server->base_url()}};
  r = tavrin({"memory", "list", "shop", "--json"}, no_key);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  no_key[2].second = "http://192.0.2.1:41730";
  r = tavrin({"memory", "list"}, no_key);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "tavrin: no API key: set TAVRIN_API_KEY to a key of the memory service at http://192.0.2.1:41730\n");

  std::string url = server->base_url();
  server.reset();  // the service stops
  r = tavrin({"memory", "search", "npm"}, {{"HOME", home.path}, {"TAVRIN_URL", url}, {"TAVRIN_API_KEY", wrong_key}});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "tavrin: cannot reach the memory service at " + url +
                       ": connection refused; start it with tavrin-memory-server\n");
}

// A 200 that does not say what was deleted (a proxy's page, another service at the address) is
// no forget: nothing may be reported as forgotten.
TEST(TavrinMemoryForget, AnAnswerThatDeletedNothingKnownIsAFailure) {
  test::TempDir home;
  for (const char* body : {"{}", R"({"ok":true})", R"({"deleted":"1"})", R"({"deleted":0})"}) {
    auto service = test::start_http_server([body](const test::RecordedRequest&) { return test::ScriptedAnswer{200, body}; });
    test::ProgramInput input;
    input.args = {"memory", "forget", "a", "--ns", "shop"};
    input.env = {{"HOME", home.path}, {"TAVRIN_URL", test::server_base_url(*service)}, {"TAVRIN_API_KEY", "tv_test_key"}};
    test::ProgramRun r = test::run_program(TAVRIN_BIN, input);
    EXPECT_EQ(r.exit_status, 1) << body;
    EXPECT_EQ(r.out, "") << body;
    EXPECT_NE(r.err.find("without saying what it deleted"), std::string::npos) << body << ": " << r.err;
  }
}

TEST_F(TavrinMemoryCommand, ExportAndJsonNeverCarryTerminalControls) {
  const std::string text = std::string("ls \xE2\x80\xAE") + "txt.exe" + "\xC2\x9B" + "2J done";
  write("odd", json::array({{{"id", "cc-o1"}, {"kind", "note"}, {"text", text}, {"ts", 1797360575292}}}));
  for (const auto& args : {std::vector<std::string>{"memory", "export", "--ns", "odd"},
                           {"memory", "show", "cc-o1", "--ns", "odd", "--json"}}) {
    test::ProgramRun r = tavrin(args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out.find("\xE2\x80\xAE"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xC2\x9B"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\\u202e"), std::string::npos) << r.out;
    // The escapes read back as the very text.
    json answer = json::parse(lines_of(r.out)[0]);
    EXPECT_EQ(answer.contains("record") ? answer["record"]["text"] : answer["text"], text);
  }
  test::ProgramRun r = tavrin({"memory", "show", "cc-o1", "--ns", "odd"});
  EXPECT_EQ(r.out.find("\xE2\x80\xAE"), std::string::npos) << r.out;
}

// No service is needed: a request made before the usage is checked would fail with status 1.
TEST(TavrinCommandUsage, BadUsageExitsTwoWithTheUsage) {
  test::TempDir home;
  auto tavrin = [&](std::vector<std::string> args) {
    test::ProgramInput input;
    input.args = std::move(args);
    input.env = {{"HOME", home.path}, {"TAVRIN_URL", "http://127.0.0.1:9"}, {"TAVRIN_API_KEY", "tv_k"}};
    return test::run_program(TAVRIN_BIN, input);
  };
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"nonsense"},
      {"memory"},
      {"memory", "bogus"},
      {"memory", "search"},
      {"memory", "search", "x", "--limit", "0"},
      {"memory", "search", "x", "--limit", "101"},
      {"memory", "show"},
      {"memory", "show", "a", "b"},
      {"memory", "list", "--limit", "5"},  // --limit counts the records of one namespace
      {"memory", "list", "shop", "--ns", "shop"},
      {"memory", "list", "--kind", "fix"},
      {"memory", "forget"},
      {"memory", "forget", "cc-a1", "--all", "--yes"},
      {"memory", "export", "--ns", "shop", "--all-namespaces"},
      {"memory", "search", "x", "--ns"},
      {"memory", "search", "x", "--json=yes"},
  };
  for (const auto& args : cases) {
    test::ProgramRun r = tavrin(args);
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(r.exit_status, 2) << line;
    EXPECT_EQ(r.out, "") << line;
    EXPECT_NE(r.err.find("usage: tavrin"), std::string::npos) << line << "\n" << r.err;
  }

  test::ProgramRun help = tavrin({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  for (const char* form : {"tavrin memory list NS", "tavrin memory search QUERY", "tavrin memory show ID",
                           "tavrin memory forget --all", "tavrin memory export"})
    EXPECT_NE(help.out.find(form), std::string::npos) << form;
  test::ProgramRun version = tavrin({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_TRUE(version.out.starts_with("tavrin 0.")) << version.out;
}

}  // namespace
}  // namespace tavrin

#endif
