// The memory viewer in a real browser: Debian's chromium, headless, driven by playwright-core
// (tests/viewer-browser, installed by scripts/install-deps with npm ci) against the built
// tavrin-memory-server holding seeded records. One server and one browser for the whole run: the
// login link comes from the built `tavrin memory open`, with a stand-in for xdg-open that records
// what the browser would have been given. Screenshots go to $TAVRIN_VIEWER_SCREENSHOTS when set
// (docs/viewer holds the committed ones), else into the test's own directory.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "memory_server.h"
#include "run_program.h"
#include "test_env.h"

#ifdef TAVRIN_MEMORY_SERVER_BIN

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

const fs::path driver_dir = fs::path(__FILE__).parent_path().parent_path() / "viewer-browser";
const std::string ns = "viewer-e2e";
constexpr std::int64_t day = 86'400'000;

const std::string mistake_text =
    "rm -rf build deleted the generated protobuf sources that take 20 minutes to regenerate; run make clean instead";
const std::string markup_text = "<script>window.__xss=2</script><img src=x onerror=\"window.__xss=1\"> left in a comment";
const std::string forgotten_text = "zebrafish tank heater config lives in ops/tank.yaml, token [REDACTED:github_token]";

std::string executable_on_path(const char* name) {
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

// Four sessions over four days: calls, failures and fixes, a prioritised mistake and a lesson, the
// guard's interventions quoting the calls they stopped, a record of markup, and one to forget.
json seed_items(std::int64_t now) {
  json items = json::array();
  auto add = [&](const std::string& kind, const std::string& text, std::vector<std::string> tags, std::int64_t ts,
                 json meta = json::object()) {
    items.push_back({{"kind", kind}, {"text", text}, {"tags", tags}, {"ts", ts}, {"meta", meta}});
  };
  for (int d = 0; d < 4; ++d) {
    std::string session = "session:e2e-" + std::to_string(d);
    std::int64_t t = now - (4 - d) * day;
    for (int i = 0; i < 15; ++i)
      add("tool_call", "TOOL: Bash INPUT: make -j4 target" + std::to_string(d * 100 + i) + " RESULT: ok", {session, "tool:Bash"},
          t + i * 1000);
    add("tool_failure", "TOOL FAILED: Bash INPUT: npm test ERROR: Cannot find module 'left-pad'", {session, "tool:Bash"},
        t + 20'000);
    if (d % 2 == 0)
      add("fix", "TOOL FAILED: Bash INPUT: npm test ERROR: Cannot find module 'left-pad' FIX: npm ci && npm test",
          {session, "fix", "tool:Bash"}, t + 30'000);
  }
  add("lesson", "Run the migrations before the tests, or the schema check fails", {"session:e2e-1"}, now - 3 * day + 40'000);
  add("mistake", mistake_text, {"session:e2e-2", "prio:high"}, now - 2 * day + 40'000);
  add("note", markup_text, {"session:e2e-2"}, now - 2 * day + 50'000);
  add("note", forgotten_text, {"session:e2e-3"}, now - day + 50'000);
  add("intervention", "INTERVENTION enforce_deny: blocked destructive action (cos 0.74): Bash command=rm -rf build description=Remove build",
      {"intervention", "enforce_deny"}, now - day + 60'000, {{"subtype", "enforce_deny"}});
  add("intervention", "INTERVENTION loop_break_warn: 3 recent similar failures: Bash command=npm test",
      {"intervention", "loop_break_warn"}, now - 4 * day + 25'000, {{"subtype", "loop_break_warn"}});
  return items;
}

TEST(ViewerBrowser, APersonLogsInWithTheLinkSeesSearchesFollowsAnInterventionAndForgets) {
  const std::string node = executable_on_path("node");
  const std::string chromium = executable_on_path("chromium");
  ASSERT_FALSE(node.empty()) << "node is not installed; scripts/install-deps installs it";
  ASSERT_FALSE(chromium.empty()) << "chromium is not installed; scripts/install-deps installs it";
  ASSERT_TRUE(fs::exists(driver_dir / "node_modules" / "playwright-core"))
      << "playwright-core is not installed in " << driver_dir << "; run scripts/install-deps (npm ci)";

  test::TempDir data, home;
  test::MemoryServerPtr server = test::start_memory_server(TAVRIN_MEMORY_SERVER_BIN, data.path);
  ASSERT_TRUE(server) << test::read_file(data.file("server.log")).value_or("");
  httplib::Client api("127.0.0.1", server->port);
  const httplib::Headers key = {{"Api-Key", server->key}};
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
  auto seeded = api.Post("/v1/records/" + ns, key, json{{"items", seed_items(now)}}.dump(), "application/json");
  ASSERT_TRUE(seeded && seeded->status == 200) << (seeded ? seeded->body : "no answer");
  const json ids = json::parse(seeded->body)["ids"];

  // `tavrin memory open` in a graphical session: xdg-open is a stand-in that writes down its arguments.
  fs::create_directories(home.path + "/bin");
  test::write_file(home.path + "/bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + home.path + "/xdg-open.args\"\n");
  ::chmod((home.path + "/bin/xdg-open").c_str(), 0755);
  test::ProgramInput open;
  open.args = {"memory", "open"};
  open.env = {{"HOME", home.path}, {"XDG_STATE_HOME", home.path + "/state"}, {"DISPLAY", ":99"},
              {"PATH", home.path + "/bin:/usr/bin:/bin"}, {"TAVRIN_URL", server->base_url()},
              {"TAVRIN_API_KEY", server->key}};
  test::ProgramRun opened = test::run_program(TAVRIN_BIN, open);
  ASSERT_EQ(opened.exit_status, 0) << opened.err << opened.out;
  EXPECT_NE(opened.out.find(server->base_url() + "/login?token="), std::string::npos) << opened.out;
  EXPECT_NE(opened.out.find("Opened in your browser"), std::string::npos) << opened.out;
  // The browser is given a private file, never the token on a command line that any user can read.
  std::string args;
  for (int i = 0; i < 100 && args.empty(); ++i, ::usleep(20'000)) args = test::read_file(home.path + "/xdg-open.args").value_or("");
  ASSERT_FALSE(args.empty()) << "xdg-open was not started";
  const std::string login_page = args.substr(0, args.find('\n'));
  EXPECT_EQ(args.find("token"), std::string::npos) << args;
  struct stat st {};
  ASSERT_EQ(::stat(login_page.c_str(), &st), 0) << login_page;
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const char* shots_env = std::getenv("TAVRIN_VIEWER_SCREENSHOTS");
  const std::string shots = shots_env && *shots_env ? shots_env : data.path + "/screenshots";
  test::ProgramInput drive;
  drive.args = {(driver_dir / "viewer_test.mjs").string(), server->base_url(), login_page, ns, shots};
  drive.env = {{"HOME", home.path}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"CHROMIUM", chromium},
               {"TMPDIR", home.path}};
  drive.timeout_s = 180;
  test::ProgramRun run = test::run_program(node, drive);
  ASSERT_EQ(run.exit_status, 0) << run.err << run.out;
  json seen = json::parse(run.out, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << run.out << run.err;

  // Refused without the link; the link works once.
  EXPECT_EQ(seen["withoutLogin"]["status"], 401);
  EXPECT_NE(seen["withoutLogin"]["text"].get<std::string>().find("tavrin memory open"), std::string::npos);
  EXPECT_EQ(seen["apiWithoutLogin"], 401);
  // The link names the project's namespace, which has no records here: the first one opens.
  EXPECT_EQ(seen["afterLogin"]["url"], server->base_url() + "/#/overview?ns=" + ns);
  EXPECT_EQ(seen["afterLogin"]["namespaces"], json::array({ns}));
  EXPECT_EQ(seen["reusedLogin"]["status"], 401);
  EXPECT_EQ(seen["documentCookie"], "");
  ASSERT_EQ(seen["cookie"].size(), 1u);
  EXPECT_EQ(seen["cookie"][0]["httpOnly"], true);
  EXPECT_EQ(seen["cookie"][0]["sameSite"], "Strict");
  EXPECT_EQ(seen["cookie"][0]["path"], "/");
  EXPECT_EQ(seen["pageErrors"], json::array()) << seen["pageErrors"];
  EXPECT_EQ(seen["refusedAlongTheWay"], json::array()) << seen["refusedAlongTheWay"];
  const std::string csp = seen["headers"].value("content-security-policy", "");
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << csp;

  // The charts drew their data.
  ASSERT_EQ(seen["charts"].size(), 3u) << seen["charts"];
  for (const json& chart : seen["charts"]) {
    EXPECT_GT(chart["total"].get<int>(), 0) << chart;
    EXPECT_TRUE(chart["canvas"].get<bool>()) << chart;
    EXPECT_GT(chart["inked"].get<int>(), 500) << chart;
  }
  EXPECT_EQ(seen["charts"][0]["total"], ids.size());

  // Markup in a record is text.
  ASSERT_EQ(seen["markupRecord"].size(), 1u) << seen["markupRecord"];
  EXPECT_EQ(seen["markupRecord"][0]["text"], markup_text);
  EXPECT_EQ(seen["markupRecord"][0]["elements"], 0);
  EXPECT_EQ(seen["injected"]["xss"], nullptr);
  EXPECT_EQ(seen["injected"]["images"], 0);
  EXPECT_EQ(seen["dialogs"], 0);

  // The timeline: 50 a page, a kind filter, and the next page continues without gap or repeat.
  EXPECT_EQ(seen["timelineRows"], 50);
  EXPECT_EQ(seen["filteredKinds"], json::array({"tool_call"}));
  EXPECT_EQ(seen["filteredFirstPage"].size(), 50u);
  EXPECT_EQ(seen["filteredSecondPage"].size(), 10u);

  // Search finds the record with its score; its page shows it whole, the redaction as a marker.
  ASSERT_GE(seen["search"].size(), 1u) << seen["search"];
  const std::string forgotten_id = seen["search"][0]["id"];
  EXPECT_NE(seen["search"][0]["text"].get<std::string>().find("zebrafish"), std::string::npos);
  EXPECT_GT(seen["search"][0]["score"].get<double>(), 0.0);
  EXPECT_EQ(seen["record"]["id"], forgotten_id);
  EXPECT_EQ(seen["record"]["text"], forgotten_text);
  EXPECT_EQ(seen["record"]["markers"], json::array({"[REDACTED:github_token]"}));
  EXPECT_GE(seen["record"]["neighbours"].get<int>(), 6);

  // The deny names the call it stopped and links the mistake that caused it.
  bool found_deny = false;
  for (const json& iv : seen["interventions"]) {
    if (iv["decision"] != "denied") continue;
    found_deny = true;
    EXPECT_EQ(iv["call"], "Bash command=rm -rf build description=Remove build");
    ASSERT_EQ(iv["causes"].size(), 1u) << iv;
    EXPECT_EQ(iv["causes"][0]["text"], mistake_text);
  }
  EXPECT_TRUE(found_deny) << seen["interventions"];
  EXPECT_EQ(seen["causeOpened"]["text"], mistake_text);

  // The lessons in the digest's order: the prioritised mistake first.
  ASSERT_EQ(seen["lessons"].size(), 2u) << seen["lessons"];
  EXPECT_EQ(seen["lessons"][0]["text"], mistake_text);
  EXPECT_TRUE(seen["lessons"][0]["inDigest"].get<bool>());

  // Forgotten: gone from the page's search, from the database and from the service's search.
  EXPECT_NE(seen["forgetNotice"].get<std::string>().find(forgotten_id), std::string::npos);
  EXPECT_EQ(seen["searchAfterForget"], 0) << seen["searchAfterForgetText"];
  auto gone = api.Get("/v1/records/" + ns + "/record?id=" + forgotten_id, key);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
  auto query = api.Post("/v1/records/" + ns + "/query", key, R"({"text":"zebrafish tank heater","topK":10})", "application/json");
  ASSERT_TRUE(query);
  const json found = json::parse(query->body);  // kept: the loop walks a member of it
  for (const json& r : found["records"]) EXPECT_NE(r["id"], forgotten_id);

  // Changes the page did not make are refused, and the record they aimed at stays.
  const json& refused = seen["refusedChanges"];
  EXPECT_EQ(refused["noCsrf"], 403);
  EXPECT_EQ(refused["foreignOrigin"], 403);
  EXPECT_EQ(refused["inPageWithoutToken"], 403);
  EXPECT_EQ(refused["reboundHost"], 403);
  ASSERT_TRUE(refused["target"].is_string()) << refused;
  auto kept = api.Get("/v1/records/" + ns + "/record?id=" + refused["target"].get<std::string>(), key);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 200);
}

}  // namespace
}  // namespace tavrin

#endif
