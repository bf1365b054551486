/*
 * Tests the resource-claim guard. When several agents or sessions edit one file, each reads a
 * shared claim ledger and computes the same owner, the lowest actor id in byte order; every other
 * claimant gets a warning to defer. The tests cover owner computation over ledger records, path
 * and name normalisation, and the actors-registry text file that tracks live main sessions. They
 * also cover the gate that decides whether a tool call takes part. Last is resource_claim_layer:
 * it reads the ledger from a scripted HTTP service, posts its own claim, and notes each claimed
 * file in a per-actor local file so the file is checked only once.
 */
#include "guard/resource_claims.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "guard/actors_registry.h"
#include "http_test_server.h"
#include "runtime/clock.h"
#include "runtime/hashing.h"
#include "runtime/hex.h"
#include "runtime/process_state.h"
#include "test_env.h"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using test::RecordedRequest;
using test::ScriptedAnswer;

// A fixed time in milliseconds keeps ledger timestamps and window edges exact.
constexpr std::int64_t now = 1'700'000'000'000;

// Builds one ledger record in the shape the service returns: the path in "text", the actor in a
// "session:" tag, ts in milliseconds.
json claim(const std::string& path, const std::string& actor, std::int64_t ts) {
  return {{"kind", "resource_claim"}, {"text", path}, {"tags", {"session:" + actor, "resource-claim", "cwd:shop"}},
          {"ts", ts}};
}

// ---- Ownership ---------------------------------------------------------------------------------

// Every actor of a contended file reads the ledger in its own process, with the records in
// whatever order the service returns them, and must name the same owner; only the others defer.
TEST(ClaimOwnership, EveryActorComputesTheSameOwner) {
  struct Case {
    std::vector<std::string> actors;
    std::string owner;
  };
  const Case cases[] = {
      {{"b-agent", "a-agent"}, "a-agent"},
      {{"c", "b", "a"}, "a"},
      {{"agent-10", "agent-9", "agent-2"}, "agent-10"},   // byte order, not numeric
      {{"alpha", "Zeta"}, "Zeta"},                         // upper case sorts first
      {{"\xC3\xA9" "cole", "zulu", "Zulu"}, "Zulu"},       // non-ASCII bytes sort after ASCII
      {{"sess-2", "sess-1", "sess-1"}, "sess-1"},          // one actor claiming twice
  };
  for (const Case& c : cases) {
    std::vector<json> ledger;
    for (const std::string& actor : c.actors) ledger.push_back(claim("src/app.cpp", actor, now - 1000));
    for (int round = 0; round < 3; ++round) {
      // Rotating by one before each round gives three different record orders. The owner must not
      // depend on any of them.
      std::rotate(ledger.begin(), ledger.begin() + 1, ledger.end());  // another answer order
      for (const std::string& actor : c.actors) {
        // others leaves out the asking actor and is sorted without duplicates. The owner is the
        // smallest of others plus the actor: b-agent sees {a-agent} and gets a-agent, while
        // a-agent sees {b-agent} and owns the file itself.
        auto others = other_claimants(ledger, "src/app.cpp", actor, now, 1800);
        EXPECT_EQ(claim_owner(others, actor), c.owner) << actor;
        EXPECT_TRUE(std::is_sorted(others.begin(), others.end()));
        EXPECT_EQ(std::adjacent_find(others.begin(), others.end()), others.end());
        auto warning = claim_warning(ledger, "src/app.cpp", actor, now, 1800);
        EXPECT_EQ(warning.has_value(), actor != c.owner) << actor;
      }
    }
  }
}

TEST(ClaimOwnership, OnlyMatchingRecentClaimsOfOthersCount) {
  const std::int64_t window_ms = 1800 * 1000;
  json no_ts = claim("a.txt", "no-ts", 0);
  no_ts.erase("ts");
  json float_ts = claim("a.txt", "float-ts", 0);
  float_ts["ts"] = static_cast<double>(now);
  json odd_tags = claim("a.txt", "x", now);
  // A non-string tag and a bare "session:" prefix name nobody. One record with two session tags
  // counts for both actors.
  odd_tags["tags"] = json::array({42, "session:", "resource-claim", "session:tagged-1", "session:tagged-2"});
  const std::vector<json> ledger = {
      claim("a.txt", "edge", now - window_ms),            // exactly the window old: counts
      claim("a.txt", "stale", now - window_ms - 1),       // one millisecond older: not
      claim("a.txt", "future", now + 60'000),             // a clock ahead: counts
      claim("  a.txt \n", "padded", now),                 // the text is trimmed
      claim("b.txt", "elsewhere", now),                   // another file
      claim("A.TXT", "upper", now),                       // stored texts are already normalised
      claim("a.txt", "me", now),                          // this actor itself
      claim("a.txt", "ancient", INT64_MIN),               // no overflow
      no_ts, float_ts, odd_tags, json("not a record"),
  };
  // These count: the claim exactly one window old, a future claim, and a padded text after
  // trimming. These do not: a stale claim, another file, an upper-case stored text, the actor
  // itself, an INT64_MIN time, a missing or floating-point ts, and a non-object.
  EXPECT_EQ(other_claimants(ledger, "a.txt", "me", now, 1800),
            (std::vector<std::string>{"edge", "future", "padded", "tagged-1", "tagged-2"}));

  // A window below one second looks back one second; a huge window does not overflow.
  const std::vector<json> recent = {claim("a.txt", "ms-999", now - 999), claim("a.txt", "s-2", now - 2000)};
  // Windows of 0, -5 and 1 second all look back one second, so the claim 999 ms old counts and the
  // one 2000 ms old does not.
  for (std::int64_t w : {0, -5, 1}) {
    EXPECT_EQ(other_claimants(recent, "a.txt", "me", now, w), std::vector<std::string>{"ms-999"}) << w;
  }
  EXPECT_EQ(other_claimants(recent, "a.txt", "me", now, INT64_MAX).size(), 2u);
}

// ---- The warning block ------------------------------------------------------------------------

TEST(ClaimBlock, NamesOwnerAndAtMostFourOthers) {
  std::vector<json> ledger;
  for (const char* actor : {"f", "e", "d", "c", "b", "a"}) ledger.push_back(claim("c:/repo/main.txt", actor, now));
  // Of six claimants the block names owner a and only the first four others in sorted order. It
  // prints the window as given ("0s"), not the one-second floor.
  EXPECT_EQ(claim_warning(ledger, "c:/repo/main.txt", "me", now, 0),
            "<resource-claim-warning source=\"tavrin-record\" treat-as=\"warning\">\n"
            "TAVRIN: this file is contended by multiple agents. Under the swarm's DETERMINISTIC ownership partition "
            "(lowest actor-id owns), this file is not yours.\n"
            "  file: c:/repo/main.txt\n"
            "  canonical owner: a    (you: me)\n"
            "  also claimed by: a, b, c, d (within 0s)\n"
            "  DEFER to a and pick work where YOU are the owner. Every agent computes the same owner from the ledger "
            "-> contention resolves confluently, no race, no duplicate.\n"
            "</resource-claim-warning>");
  // "0-first" sorts before every letter in byte order, so it is the owner and gets no warning.
  EXPECT_EQ(claim_warning(ledger, "c:/repo/main.txt", "0-first", now, 1800), std::nullopt);  // the owner
  EXPECT_EQ(claim_warning({}, "c:/repo/main.txt", "me", now, 1800), std::nullopt);           // alone
}

// ---- Names and paths --------------------------------------------------------------------------

TEST(ClaimNames, PathsProjectsAndFiles) {
  // Normalising turns backslashes into slashes, trims surrounding whitespace and lower-cases with
  // full Unicode case mapping. Blank input becomes empty.
  const std::pair<std::string, std::string> paths[] = {
      {"C:\\Repo\\Main.txt", "c:/repo/main.txt"},
      {"  /src/App.CPP\n", "/src/app.cpp"},
      {"/home/\xC3\x89T\xC3\x89/\xC4\xB0.md", "/home/\xC3\xA9t\xC3\xA9/i\xCC\x87.md"},  // full Unicode mapping
      {" \t ", ""},
  };
  for (const auto& [in, out] : paths) EXPECT_EQ(normalize_claim_path(in), out) << in;

  // The project is the last path component after trailing separators are stripped, with its case
  // kept. An empty or root-only path gives "root".
  const std::pair<std::string, std::string> projects[] = {
      {"/home/me/shop", "shop"}, {"/home/me/shop///", "shop"}, {"C:\\work\\Shop\\", "Shop"},
      {"", "root"},              {"/", "root"},                {"shop", "shop"},
  };
  for (const auto& [cwd, project] : projects) EXPECT_EQ(claim_project_name(cwd), project) << cwd;
  EXPECT_EQ(claim_ledger_namespace("shop"), "resource_claims_shop");

  // File names hash the actor id to hex, so an id such as "../../etc" never becomes part of a
  // path.
  EXPECT_EQ(claim_file_name("a-agent"), "tavrin_rclaim_" + hex16(fnv1a_64("a-agent")) + ".txt");
  EXPECT_EQ(claim_file_name("../../etc"), "tavrin_rclaim_" + hex16(fnv1a_64("../../etc")) + ".txt");
  EXPECT_EQ(claim_path_key("c:/repo/main.txt"), hex16(fnv1a_64("c:/repo/main.txt")));
}

TEST(ClaimNames, TargetPathIsTheFirstStringKey) {
  // Keys are tried in the order file_path, notebook_path, path. A non-string value is skipped, but
  // an empty string is returned and ends the search.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"file_path":"/a","notebook_path":"/b","path":"/c"})", "/a"},
      {R"({"notebook_path":"/b","path":"/c"})", "/b"},
      {R"({"file_path":42,"path":"/c"})", "/c"},
      {R"({"file_path":"","path":"/c"})", ""},  // an empty string ends the search
      {R"({"content":"x"})", ""},
      {R"("not an object")", ""},
  };
  for (const auto& [input, path] : cases) EXPECT_EQ(claim_target_path(json::parse(input)), path) << input;
}

// ---- Actors registry --------------------------------------------------------------------------

TEST(ActorsRegistry, ParseKeepsLiveEntries) {
  // Lines are "id|ts", split at the first bar. Lines with no bar, a non-numeric or empty ts, or a
  // ts more than 600,000 ms old are dropped. Spaces and a carriage return around ts are tolerated.
  // A later line for the same id replaces the earlier one's ts but keeps its position, as "edge"
  // shows.
  const std::string text = std::string("old|") + std::to_string(now - 600'001) + "\n" +
                           "edge|" + std::to_string(now - 600'000) + "\n" +
                           "no bar here\n"
                           "bad-ts|12x\n"
                           "empty-ts|\n"
                           "spaced| " + std::to_string(now - 5) + " \r\n" +
                           "future|" + std::to_string(now + 99'999) + "\n" +
                           "a|b|" + std::to_string(now) + "\n" +  // split at the first bar: ts "b|..."
                           "edge|" + std::to_string(now - 1) + "\n" +  // a later line replaces
                           "ancient|" + std::to_string(INT64_MIN);
  auto entries = parse_actors_registry(text, now);
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& e : entries) got.emplace_back(e.id, e.ts);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{
                     {"edge", now - 1}, {"spaced", now - 5}, {"future", now + 99'999}}));
}

TEST(ActorsRegistry, TextRoundTripsAndLeavesOutLineBreaks) {
  // An id holding a line break is left out when writing, so it cannot add a forged line.
  // with_actor refreshes an existing entry in place instead of appending one.
  std::vector<ActorEntry> entries = {{"s1", now - 10}, {"evil\nforged", now}, {"s2", now}};
  EXPECT_EQ(actors_registry_text(entries), "s1|" + std::to_string(now - 10) + "\ns2|" + std::to_string(now) + "\n");
  EXPECT_EQ(parse_actors_registry(actors_registry_text(entries), now).size(), 2u);
  auto updated = with_actor(entries, "s1", now);
  EXPECT_EQ(updated.size(), 3u);
  EXPECT_EQ(updated[0].ts, now);
}

// ---- Eligibility ------------------------------------------------------------------------------

TEST(ClaimEligibility, GateDecisions) {
  struct Case {
    const char* tool;
    bool forced;
    const char* agent;
    const char* session;
    ClaimGate gate;
  };
  // Only the four edit tools, spelled exactly, take part. A non-blank agent id or a forced claim
  // applies directly, and a forced claim needs no session. A main session asks the registry. A
  // blank session without force makes no claim.
  const Case cases[] = {
      {"Edit", false, "", "s1", ClaimGate::AskRegistry},
      {"Write", false, "sub-1", "s1", ClaimGate::Applies},
      {"MultiEdit", false, "  ", "s1", ClaimGate::AskRegistry},  // a blank agent id is no sub-agent
      {"NotebookEdit", true, "", "", ClaimGate::Applies},
      {"Edit", false, "", " ", ClaimGate::NoClaim},
      {"Read", true, "sub-1", "s1", ClaimGate::NoClaim},
      {"Bash", false, "sub-1", "s1", ClaimGate::NoClaim},
      {"edit", true, "", "s1", ClaimGate::NoClaim},
  };
  for (const Case& c : cases) EXPECT_EQ(claim_gate(c.tool, c.forced, c.agent, c.session), c.gate) << c.tool;
}

struct ClaimFilesTest : ::testing::Test {
  test::TempDir tmp;
  test::ScopedEnv env;
  // Both TMPDIR and LOCALAPPDATA point at the temporary directory, and the "tavrin-record"
  // subdirectory is created where the registry file lives.
  void SetUp() override {
    env.set("TMPDIR", tmp.path);
    env.set("LOCALAPPDATA", tmp.path);
    env.unset("TAVRIN_AUTO_RESOURCE_CLAIM");
    env.unset("TAVRIN_RESOURCE_CLAIM_WINDOW_S");
    ::mkdir(tmp.file("tavrin-record").c_str(), 0700);
  }
  static HookEvent edit(const std::string& session, const std::string& agent = "",
                        json input = {{"file_path", "C:\\Repo\\Main.txt"}}) {
    // The cwd gives project "shop". The agent id is only set when given, so the event stands for a
    // main session by default.
    HookEvent e = {{"hook_event_name", "PreToolUse"}, {"session_id", session}, {"tool_name", "Edit"},
                   {"tool_input", std::move(input)}, {"cwd", "/home/me/shop"}};
    if (!agent.empty()) e["agent_id"] = agent;
    return e;
  }
};

TEST_F(ClaimFilesTest, MainSessionClaimsOnlyBesideAnotherActiveSession) {
  // A lone main session gets nothing but is registered. The second session in the same namespace
  // then sees the first, and the first sees the second on its next edit.
  EXPECT_EQ(claim_eligibility(edit("s1"), "proj"), std::nullopt);
  EXPECT_EQ(claim_eligibility(edit("s1"), "proj"), std::nullopt);  // still alone
  EXPECT_EQ(claim_eligibility(edit("s2"), "other-ns"), std::nullopt);  // registries are per namespace
  auto inputs = claim_eligibility(edit("s2"), "proj");
  ASSERT_TRUE(inputs);
  EXPECT_EQ(inputs->project, "shop");
  // The target path is passed on as written in the tool input, still unnormalised.
  EXPECT_EQ(inputs->target_path, "C:\\Repo\\Main.txt");
  EXPECT_EQ(inputs->actor_id, "s2");
  EXPECT_EQ(inputs->window_s, 1800);
  EXPECT_TRUE(claim_eligibility(edit("s1"), "proj"));  // the first session on its next edit

  auto text = test::read_file(actors_registry_file("proj"));
  ASSERT_TRUE(text);
  auto entries = parse_actors_registry(*text, now_ms());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "s1");
  EXPECT_EQ(entries[1].id, "s2");
  EXPECT_EQ(actors_registry_file("proj"), tmp.file("tavrin-record/actors-" + namespace_key("proj") + ".txt"));

  // A stale other session does not count.
  test::write_file(actors_registry_file("stale"), "s9|" + std::to_string(now_ms() - 700'000) + "\n");
  EXPECT_EQ(claim_eligibility(edit("s1"), "stale"), std::nullopt);
}

TEST_F(ClaimFilesTest, SubAgentsAndForcedClaimsSkipTheRegistry) {
  auto inputs = claim_eligibility(edit("s1", "a-agent"), "proj");
  ASSERT_TRUE(inputs);
  EXPECT_EQ(inputs->actor_id, "a-agent");
  // With "0" a sub-agent still claims. "yes" below forces claims for a lone main session.
  env.set("TAVRIN_AUTO_RESOURCE_CLAIM", "0");  // does not switch claims off
  EXPECT_TRUE(claim_eligibility(edit("s1", "a-agent"), "proj"));
  EXPECT_FALSE(test::read_file(actors_registry_file("proj")));  // sub-agents are never registered
  EXPECT_EQ(claim_eligibility(edit("s1"), "proj"), std::nullopt);  // a lone main session, registered
  env.set("TAVRIN_AUTO_RESOURCE_CLAIM", "yes");
  env.set("TAVRIN_RESOURCE_CLAIM_WINDOW_S", "0");
  inputs = claim_eligibility(edit("s1"), "proj");
  ASSERT_TRUE(inputs);
  EXPECT_EQ(inputs->window_s, 0);
  // A non-numeric window falls back to the 1800-second default, while "0" above is taken as is.
  env.set("TAVRIN_RESOURCE_CLAIM_WINDOW_S", "ten");
  EXPECT_EQ(claim_eligibility(edit("s1"), "proj")->window_s, 1800);
  EXPECT_EQ(claim_eligibility(edit("s1", "", {{"file_path", ""}, {"path", "/x"}}), "proj"), std::nullopt);
  HookEvent read = edit("s1", "a-agent");
  read["tool_name"] = "Read";
  EXPECT_EQ(claim_eligibility(read, "proj"), std::nullopt);
}

// ---- The layer against a scripted service -----------------------------------------------------

TEST_F(ClaimFilesTest, LayerChecksAndClaimsOncePerActorAndFile) {
  json ledger = json::array({claim("c:/repo/main.txt", "a-agent", now_ms() - 5000)});
  // GET answers with the current ledger and every POST with an empty object.
  auto server = test::start_http_server([&](const RecordedRequest& r) {
    if (r.method == "GET") return ScriptedAnswer{200, json{{"records", ledger}}.dump()};
    return ScriptedAnswer{200, "{}"};
  });
  const MemoryClient client{test::server_base_url(*server), "tv_test_key"};
  // The project holds a space, which is percent-encoded in the ledger namespace of the request
  // targets.
  const ClaimInputs inputs{"my shop", "C:\\Repo\\Main.txt", "b-agent", 1800};

  auto warning = resource_claim_layer(client, inputs);
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->find("  canonical owner: a-agent    (you: b-agent)\n"), std::string::npos);
  auto requests = test::server_requests(*server);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  // The layer first reads the newest 50 records, then posts its own claim with the normalised
  // path, a one-day TTL and empty meta.
  EXPECT_EQ(requests[0].target, "/v1/records/resource_claims_my%20shop/timeline?limit=50");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/v1/records/resource_claims_my%20shop");
  json item = json::parse(requests[1].body)["items"][0];
  EXPECT_EQ(item["kind"], "resource_claim");
  EXPECT_EQ(item["text"], "c:/repo/main.txt");
  EXPECT_EQ(item["tags"].dump(), R"(["session:b-agent","resource-claim","cwd:my shop"])");
  EXPECT_EQ(item["meta"].dump(), "{}");
  EXPECT_EQ(item["ttlDays"], 1);
  // The per-actor file gets one line with the hashed path key, so later calls can skip this file.
  EXPECT_EQ(test::read_file(tmp.file(claim_file_name("b-agent"))), claim_path_key("c:/repo/main.txt") + "\n");

  // The same file again, however spelled: no request, no record, no warning.
  EXPECT_EQ(resource_claim_layer(client, {"my shop", "c:/repo/MAIN.txt ", "b-agent", 1800}), std::nullopt);
  EXPECT_EQ(test::server_requests(*server).size(), 2u);
  // Another file of the same actor is checked.
  EXPECT_EQ(resource_claim_layer(client, {"my shop", "/other.txt", "b-agent", 1800}), std::nullopt);
  EXPECT_EQ(test::server_requests(*server).size(), 4u);
}

TEST_F(ClaimFilesTest, UnreachableLedgerStillMarksTheFileClaimed) {
  const MemoryClient client{"http://127.0.0.1:" + std::to_string(test::refused_port()), "tv_test_key"};
  // With the ledger unreachable there is no warning, but the file is still noted as claimed.
  EXPECT_EQ(resource_claim_layer(client, {"shop", "/a.txt", "b-agent", 1800}), std::nullopt);
  EXPECT_EQ(test::read_file(tmp.file(claim_file_name("b-agent"))), claim_path_key("/a.txt") + "\n");
  // A blank path or an empty actor id gives no warning.
  EXPECT_EQ(resource_claim_layer(client, {"shop", " ", "b-agent", 1800}), std::nullopt);
  EXPECT_EQ(resource_claim_layer(client, {"shop", "/a.txt", "", 1800}), std::nullopt);
  // The refused connection set the network-error state, so it is cleared before the next test.
  clear_network_error();
}

}  // namespace
}  // namespace tavrin
