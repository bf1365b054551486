// The MCP endpoint driven in-process against a real SQLite store: JSON-RPC errors, version
// negotiation, the tool list, and the tools' round trip through the service.
#include "mcp.h"

#include "test_database.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

namespace tavrin::memory_server {
namespace {

using Json = nlohmann::ordered_json;

const std::string ingest_call =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"memory_records_ingest",)"
    R"("arguments":{"namespace":"proj","items":[{"text":"git push --force origin main overwrote commits","kind":"mistake"}]}}})";

class McpTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tavrin-mcp-" + std::to_string(::getpid()) + "-" + test_file_name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    db_ = std::make_unique<TestDatabase>(GetParam(), dir_);
    if (!db_->unavailable().empty()) GTEST_SKIP() << db_->unavailable();
    auto opened = open_store(db_->location());
    ASSERT_TRUE(opened.ok()) << opened.error;
    store_ = std::move(opened.value);
  }
  void TearDown() override {
    store_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  struct Answer {
    int status;
    Json body;  // null for an empty body
  };
  Answer post(const std::string& body, const std::string& version = "2025-11-25", const std::string& origin = "") {
    ServiceResponse r = handle_mcp(*store_, {body, version, origin}, t0);
    if (r.body.empty()) return {r.status, nullptr};
    Json j = Json::parse(r.body, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.body;
    return {r.status, j};
  }
  // The result of one tools/call.
  Json call(const std::string& tool, const Json& arguments, const std::string& version = "2025-11-25") {
    Json request = {{"jsonrpc", "2.0"}, {"id", 9}, {"method", "tools/call"},
                    {"params", {{"name", tool}, {"arguments", arguments}}}};
    Answer a = post(request.dump(), version);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body["id"], 9);
    return a.body.contains("result") ? a.body["result"] : a.body;
  }
  std::size_t namespaces_stored() {
    auto listed = list_namespaces(*store_, t0);
    EXPECT_TRUE(listed.ok());
    return listed.value.size();
  }

  std::filesystem::path dir_;
  std::unique_ptr<TestDatabase> db_;
  StoreHandle store_;
};
INSTANTIATE_TEST_SUITE_P(Backends, McpTest, ::testing::ValuesIn(all_backends), backend_name);

TEST_P(McpTest, MalformedMessagesGetTheirCodesAndWriteNothing) {
  struct Case {
    const char* what;
    std::string body;
    std::string version;
    std::string origin;
    int status;
    int code;
    Json id;
  } cases[] = {
      {"malformed JSON", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{)", "", "", 400, -32700, nullptr},
      {"batch", "[" + ingest_call + "]", "", "", 400, -32600, nullptr},
      {"nesting past 64 levels",
       R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"memory_records_ingest","arguments":)"
       R"({"namespace":"proj","items":)" + std::string(100000, '[') + std::string(100000, ']') + "}}}",
       "", "", 400, -32600, nullptr},
      {"not an object", R"("ping")", "", "", 400, -32600, nullptr},
      {"wrong jsonrpc", R"({"jsonrpc":"1.0","id":4,"method":"ping"})", "", "", 400, -32600, 4},
      {"no method", R"({"jsonrpc":"2.0","id":4})", "", "", 400, -32600, 4},
      {"object id", R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", "", "", 400, -32600, nullptr},
      {"null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", "", "", 400, -32600, nullptr},
      {"unknown method", R"({"jsonrpc":"2.0","id":"m","method":"resources/list"})", "", "", 200, -32601, "m"},
      {"params an array", R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":[]})", "", "", 200, -32602, 5},
      {"no tool name", R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"arguments":{}}})", "", "", 200,
       -32602, 5},
      {"unknown tool",
       R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"memory_ingest","arguments":)"
       R"({"namespace":"proj","items":[{"text":"x"}]}}})",
       "", "", 200, -32602, 5},
      {"arguments an array",
       R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"memory_records_ingest","arguments":[]}})", "",
       "", 200, -32602, 5},
      {"initialize without a version", R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})", "", "", 200,
       -32602, 0},
      {"unsupported protocol header", ingest_call, "2024-11-05", "", 400, -32600, 1},
      {"foreign origin", ingest_call, "", "http://evil.example", 403, -32600, nullptr},
      {"origin on a look-alike host", ingest_call, "", "http://localhost.evil.example", 403, -32600, nullptr},
  };
  for (const Case& c : cases) {
    Answer a = post(c.body, c.version, c.origin);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.body["jsonrpc"], "2.0") << c.what;
    EXPECT_EQ(a.body["id"], c.id) << c.what;
    EXPECT_EQ(a.body["error"]["code"], c.code) << c.what << ": " << a.body.dump();
    EXPECT_TRUE(a.body["error"]["message"].is_string()) << c.what;
    EXPECT_FALSE(a.body.contains("result")) << c.what;
  }
  EXPECT_EQ(namespaces_stored(), 0u);
  // The same call from a loopback page is served.
  EXPECT_EQ(post(ingest_call, "", "http://127.0.0.1:5173").status, 200);
  EXPECT_EQ(namespaces_stored(), 1u);
}

TEST_P(McpTest, BadArgumentsAreToolErrorsOrInvalidParamsByRevision) {
  struct Case {
    const char* tool;
    Json arguments;
    std::string message;
  } cases[] = {
      {"memory_records_ingest", {{"items", Json::array({{{"text", "a mistake of some length"}}})}}, "namespace is required"},
      {"memory_records_ingest", {{"namespace", 7}, {"items", Json::array()}}, "namespace must be a string"},
      {"memory_records_ingest", {{"namespace", "proj"}, {"items", {{"text", "x"}}}}, "items must be an array"},
      {"memory_search", {{"namespace", "proj"}, {"query", "x"}, {"top_k", "10"}}, "top_k must be an integer"},
      {"memory_search", {{"namespace", "proj"}, {"query", "x"}, {"top_k", -1}}, "top_k must not be negative"},
      {"memory_search", {{"namespace", "proj"}, {"query", "x"}, {"kinds", {"mistake", 3}}},
       "kinds must be an array of strings"},
      {"hd_kg_add_facts", {{"kg", "g"}, {"facts", "a b c"}}, "facts must be an array"},
  };
  for (const Case& c : cases) {
    // From 2025-11-25 on, the agent reads the mistake in a tool result and can correct it.
    Json result = call(c.tool, c.arguments);
    EXPECT_EQ(result["isError"], true) << c.message;
    EXPECT_EQ(result["content"][0]["text"], c.message);
    // Revision 2025-06-18 calls it invalid params.
    Json old = call(c.tool, c.arguments, "2025-06-18");
    EXPECT_EQ(old["error"]["code"], -32602) << old.dump();
    EXPECT_NE(old["error"]["message"].get<std::string>().find(c.message), std::string::npos) << old.dump();
  }
  EXPECT_EQ(namespaces_stored(), 0u);
}

TEST_P(McpTest, ServiceRefusalsBecomeToolErrorsWithTheirText) {
  struct Case {
    const char* tool;
    Json arguments;
    std::string message;
  } cases[] = {
      {"memory_records_ingest",
       {{"namespace", "proj"}, {"items", {{{"text", "a good record"}}, {{"kind", "mistake"}}}}},
       "items[1].text must be a string"},
      {"memory_records_ingest", {{"namespace", ""}, {"items", {{{"text", "x"}}}}}, "invalid name in path: "},
      {"memory_forget", {{"namespace", "proj"}, {"id", "nope"}}, "no record with that id in the namespace"},
      {"hd_kg_add_facts", {{"kg", "g"}, {"facts", Json::array({Json::array({"a", "b"})})}}, "facts[0] must be an array of three strings"},
      {"hd_kg_query", {{"kg", "g"}, {"question", "x"}, {"format", "xml"}}, "format must be "},
  };
  for (const Case& c : cases) {
    Json result = call(c.tool, c.arguments);
    EXPECT_EQ(result["isError"], true) << result.dump();
    EXPECT_FALSE(result.contains("structuredContent"));
    EXPECT_EQ(result["content"][0]["text"].get<std::string>().substr(0, c.message.size()), c.message) << result.dump();
  }
  EXPECT_EQ(namespaces_stored(), 0u);
  EXPECT_TRUE(graph_facts(*store_, "g").value.empty());
}

TEST_P(McpTest, InitializeNegotiatesTheRevision) {
  struct Case {
    const char* requested;
    const char* answered;
  } cases[] = {{"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2024-11-05", "2025-11-25"},
               {"2099-01-01", "2025-11-25"}};
  for (const Case& c : cases) {
    Json request = {{"jsonrpc", "2.0"}, {"id", "init"}, {"method", "initialize"},
                    {"params", {{"protocolVersion", c.requested}, {"capabilities", Json::object()},
                                {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}};
    // The header is not checked on initialize: the version is what it negotiates.
    Answer a = post(request.dump(), "");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body["id"], "init");
    const Json& result = a.body["result"];
    EXPECT_EQ(result["protocolVersion"], c.answered) << c.requested;
    EXPECT_EQ(result["serverInfo"]["name"], "tavrin");
    EXPECT_TRUE(result["capabilities"].contains("tools"));
    const std::string instructions = result["instructions"];
    for (const char* needle : {"`mistake`", "`lesson`", "`decision`", "`fix`", "RESOLVED-BY: ", "rm -rf build"})
      EXPECT_NE(instructions.find(needle), std::string::npos) << needle;
  }
  // Notifications and the client's responses are accepted without a body.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").status, 202);
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})").status, 202);
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":3,"result":{}})").status, 202);
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").body, nullptr);
  Answer ping = post(R"({"jsonrpc":"2.0","id":12,"method":"ping"})");
  EXPECT_EQ(ping.body.dump(), R"({"jsonrpc":"2.0","id":12,"result":{}})");
}

TEST_P(McpTest, ListsTheToolsWithTheirSchemas) {
  Answer a = post(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})");
  ASSERT_EQ(a.status, 200);
  std::vector<std::string> names;
  for (const Json& tool : a.body["result"]["tools"]) {
    names.push_back(tool["name"]);
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
    EXPECT_FALSE(tool["description"].get<std::string>().empty());
    EXPECT_EQ(tool["outputSchema"]["type"], "object");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"memory_records_ingest", "memory_search", "memory_timeline", "memory_forget",
                                             "hd_kg_add_facts", "hd_kg_query"}));
  const Json& ingest = a.body["result"]["tools"][0];
  EXPECT_EQ(ingest["inputSchema"]["required"].dump(), R"(["namespace","items"])");
  EXPECT_EQ(ingest["inputSchema"]["properties"]["items"]["items"]["required"].dump(), R"(["text"])");
  EXPECT_EQ(ingest["outputSchema"]["required"].dump(), R"(["ok","written","ids"])");
}

TEST_P(McpTest, IngestSearchForgetRoundTrip) {
  const std::string mistake =
      "rm -rf build deleted the generated protobuf sources that take 20 minutes to regenerate; run `make clean` "
      "instead of rm -rf build";
  // A team name means its last part; the name goes encoded, so a '?' or '%' in it stays in it.
  for (const std::string ns : {"team/proj", "50%?x"}) {
    Json ingest = call("memory_records_ingest",
                       {{"namespace", ns},
                        {"items", {{{"text", mistake}, {"kind", "mistake"}, {"tags", {"build"}}},
                                   {{"text", "npm test passes on main"}, {"kind", "note"}, {"id", "n1"}}}}});
    ASSERT_EQ(ingest["isError"], false) << ingest.dump();
    const Json& answer = ingest["structuredContent"];
    EXPECT_EQ(answer["written"], 2);
    ASSERT_EQ(answer["ids"].size(), 2u);
    EXPECT_EQ(answer["ids"][1], "n1");
    // The text block carries the same JSON, for clients that read text only.
    EXPECT_EQ(Json::parse(ingest["content"][0]["text"].get<std::string>()), answer);
    const std::string id = answer["ids"][0];

    Json search = call("memory_search", {{"namespace", ns}, {"query", "Bash command=rm -rf build"}, {"kinds", {"mistake"}}});
    const Json& records = search["structuredContent"]["records"];
    ASSERT_EQ(records.size(), 1u) << search.dump();
    EXPECT_EQ(records[0]["id"], id);
    EXPECT_EQ(records[0]["text"], mistake);
    EXPECT_GT(records[0]["score"].get<double>(), 0.45);

    Json timeline = call("memory_timeline", {{"namespace", ns}, {"limit", 1}});
    EXPECT_EQ(timeline["structuredContent"]["records"].size(), 1u);

    Json forget = call("memory_forget", {{"namespace", ns}, {"id", id}});
    EXPECT_EQ(forget["structuredContent"]["deleted"], 1) << forget.dump();
    search = call("memory_search", {{"namespace", ns}, {"query", "Bash command=rm -rf build"}, {"kinds", {"mistake"}}});
    EXPECT_TRUE(search["structuredContent"]["records"].empty()) << search.dump();
  }
  // Stored under the names the plain routes reach; the note of each namespace is left.
  for (const char* target : {"/v1/records/proj/stats", "/v1/records/50%25%3Fx/stats"}) {
    ServiceResponse stats = handle_request(*store_, {"GET", target, ""}, t0);
    EXPECT_NE(stats.body.find("\"recordCount\":1"), std::string::npos) << target << ": " << stats.body;
  }
}

TEST_P(McpTest, GraphFactsRoundTrip) {
  Json facts = {{"git_push_force", "overwrites", "remote_history"}, {"make_clean", "keeps", "protobuf_sources"}};
  Json added = call("hd_kg_add_facts", {{"kg", "proj_rules"}, {"facts", facts}, {"idempotency_key", "k1"}});
  EXPECT_EQ(added["structuredContent"].dump(), R"({"kg":"proj_rules","added":2,"replayed":false})");
  Json again = call("hd_kg_add_facts", {{"kg", "proj_rules"}, {"facts", facts}, {"idempotency_key", "k1"}});
  EXPECT_EQ(again["structuredContent"]["replayed"], true);
  Json answer = call("hd_kg_query", {{"kg", "proj_rules"}, {"question", "Bash command=git push --force origin main"}});
  EXPECT_EQ(answer["structuredContent"]["context"], "git_push_force overwrites remote_history");
  EXPECT_EQ(answer["structuredContent"]["facts_used"].size(), 1u);
}

}  // namespace
}  // namespace tavrin::memory_server
