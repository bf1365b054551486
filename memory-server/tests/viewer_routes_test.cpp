// The viewer's JSON answers over a real store: the filtered timeline's keyset paging, a record's
// session neighbours, the lessons' order, interventions read back to their causes, the chart
// counts, the typed confirmation and the export.
#include "viewer_routes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "test_database.h"
#include "viewer_insights.h"

namespace tavrin::memory_server {
namespace {

using Json = nlohmann::ordered_json;

// One day in milliseconds, the unit of every record timestamp and of the `now` passed to the
// viewer calls here.
constexpr std::int64_t day = 86'400'000;

// "r7": appended, since g++ 12 warns falsely (-Wrestrict) about a literal plus a std::string.
std::string numbered(std::string prefix, int i) {
  // `prefix` is taken by value, so appending changes only this copy and the caller's string stays
  // as it was.
  prefix.append(std::to_string(i));
  return prefix;
}

// On each backend: the viewer reads through the store's functions, which PostgreSQL answers too.
struct ViewerRoutes : ::testing::TestWithParam<Backend> {
  // The folder name joins the process id and the test's name, so parallel runs and the per-backend
  // instances of one test never share files.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tavrin-viewer-" + std::to_string(::getpid()) +
                                                                        "-" + test_file_name());
  std::unique_ptr<TestDatabase> db;
  StoreHandle store;
  ViewerSession session{"cookie", "csrf", t0 + day};

  void SetUp() override {
    // Clears whatever an earlier run that stopped early may have left, so each test starts from an
    // empty folder.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    db = std::make_unique<TestDatabase>(GetParam(), dir);
    // A backend that cannot be reached, such as PostgreSQL with no server, skips the test and
    // reports the reason instead of failing it.
    if (!db->unavailable().empty()) GTEST_SKIP() << db->unavailable();
    auto opened = open_store(db->location());
    ASSERT_TRUE(opened.ok()) << opened.error;
    store = std::move(opened.value);
  }
  void TearDown() override {
    // The store was opened on the database's location, so it is closed before the database object
    // goes and before the folder is removed.
    store.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }
  void write(const std::string& ns, std::vector<NewRecord> records) {
    // Every record is written with `t0` as its write time. A failed ASSERT here returns only from
    // this helper, not from the calling test.
    ASSERT_TRUE(write_records(*store, ns, records, t0).ok());
  }
  static NewRecord record(std::string id, std::string kind, std::string text, std::int64_t ts, std::string tags = "[]",
                          std::string meta = "{}") {
    // In NewRecord's field order `ts` follows tags and meta; the last two members are left empty.
    return {std::move(id), std::move(kind), std::move(text), std::move(tags), std::move(meta), ts, std::nullopt, {}};
  }
  ViewerAnswer get(const std::string& endpoint, const std::string& query) {
    // Every GET is answered as if made at `t0 + 10 * day`, with the query apart from the path and
    // an empty body.
    return handle_viewer_api(*store, "GET", "/viewer/api/" + endpoint, query, "", session, t0 + 10 * day);
  }
  Json get_json(const std::string& endpoint, const std::string& query) {
    ViewerAnswer a = get(endpoint, query);
    // EXPECT rather than ASSERT, so a wrong status is reported and the body is still parsed.
    EXPECT_EQ(a.status, 200) << a.body;
    // With exceptions off, a body that is not JSON parses to a discarded value instead of
    // throwing, and the checks that follow simply fail.
    return Json::parse(a.body, nullptr, false);
  }
};

TEST_P(ViewerRoutes, FilteredPagesFollowOneAnotherWithoutGapOrRepeat) {
  std::vector<NewRecord> records;
  // Equal times on purpose: the cursor must break ties by arrival.
  for (int i = 0; i < 230; ++i)
    records.push_back(record(numbered("r", i), i % 3 == 0 ? "fix" : "tool_call", numbered("text ", i),
                             t0 + (i / 7) * 1000,
                             i % 2 ? R"(["session:odd","tool:Bash"])" : R"(["session:even","tag \"quoted\""])"));
  write("ns", records);
  struct Case {
    std::string filter;
    std::size_t expected;
  } cases[] = {
      {"", 230},
      {"&kind=fix", 77},
      {"&kind=fix,tool_call", 230},
      {"&session=odd", 115},
      {"&session=odd&kind=fix", 38},
      {"&tag=" + std::string("tag%20%22quoted%22"), 115},
      {"&tag=tag", 0},  // a tag matches whole, never a part
      {"&since=" + std::to_string(t0 + 10'000) + "&until=" + std::to_string(t0 + 20'000), 70},
  };
  for (const Case& c : cases) {
    std::set<std::string> ids;
    std::string before;
    // Starting at INT64_MAX lets the first record pass. The order is then checked as
    // non-increasing across page boundaries, not only within a page.
    std::int64_t last_ts = INT64_MAX;
    // Twenty pages of 50 can hold 1000 records, far above 230. The loop therefore ends on a null
    // `next`, and the cap only stops a cursor that never ends.
    for (int pages = 0; pages < 20; ++pages) {
      Json page = get_json("timeline", "ns=ns&limit=50" + c.filter + (before.empty() ? "" : "&before=" + before));
      for (const Json& r : page["records"]) {
        // `insert(...).second` is false for an id already seen, which is the repeat this test
        // forbids.
        EXPECT_TRUE(ids.insert(r["id"].get<std::string>()).second) << c.filter << " repeats " << r["id"];
        EXPECT_LE(r["ts"].get<std::int64_t>(), last_ts) << c.filter;
        last_ts = r["ts"];
      }
      if (page["next"].is_null()) break;
      before = page["next"];
    }
    EXPECT_EQ(ids.size(), c.expected) << c.filter;
  }
  // A malformed `before` cursor, a non-numeric `since` and a missing `ns` are each rejected with
  // 400.
  EXPECT_EQ(get("timeline", "ns=ns&before=12").status, 400);
  EXPECT_EQ(get("timeline", "ns=ns&since=yesterday").status, 400);
  EXPECT_EQ(get("timeline", "limit=5").status, 400);
}

TEST_P(ViewerRoutes, ARecordComesWithItsNeighboursInItsSession) {
  std::vector<NewRecord> records;
  for (int i = 0; i < 12; ++i)
    records.push_back(record(numbered("s", i), "tool_call", numbered("call ", i), t0 + i * 1000,
                             R"(["session:a"])"));
  // This record's time falls between s6 and s7, but it is in session b, so it must not appear
  // among s6's neighbours.
  records.push_back(record("other", "tool_call", "another session", t0 + 6500, R"(["session:b"])"));
  write("ns", records);
  Json a = get_json("record", "ns=ns&id=s6");
  EXPECT_EQ(a["session"], "a");
  // Five on each side of s6: s1 to s5 and s7 to s11, which leaves s0 out.
  ASSERT_EQ(a["older"].size(), 5u);
  ASSERT_EQ(a["newer"].size(), 5u);
  EXPECT_EQ(a["older"][0]["id"], "s5");  // nearest first
  EXPECT_EQ(a["older"][4]["id"], "s1");
  EXPECT_EQ(a["newer"][0]["id"], "s7");
  EXPECT_EQ(a["newer"][4]["id"], "s11");
  EXPECT_EQ(get("record", "ns=ns&id=missing").status, 404);
}

TEST_P(ViewerRoutes, LessonsComeInTheDigestsOrderWithTheirRecords) {
  write("ns", {record("m1", "mistake", "Ran the migration twice; check the schema version first", t0, R"(["session:1"])"),
               record("l1", "lesson", "Keep the cache warm before the bench", t0 + 1, R"(["session:1","prio:critical"])"),
               record("m2", "mistake", "ran the migration twice -- check the schema version first!", t0 + 2, R"(["session:2"])"),
               record("n1", "note", "not a lesson", t0 + 3)});
  // `considered` counts m1, l1 and m2; the note is no lesson and is not counted.
  Json a = get_json("lessons", "ns=ns");
  ASSERT_EQ(a["lessons"].size(), 2u) << a;
  EXPECT_EQ(a["lessons"][0]["text"], "Keep the cache warm before the bench");  // critical outweighs two sessions
  // m1 and m2 differ only in case and punctuation, so they form one lesson with two records from
  // two sessions.
  EXPECT_EQ(a["lessons"][1]["sessions"], 2);
  EXPECT_EQ(a["lessons"][1]["records"].size(), 2u);
  EXPECT_EQ(a["considered"], 3);
}

TEST_P(ViewerRoutes, InterventionsAreReadBackToTheCallAndTheirCause) {
  struct Case {
    std::string text;
    std::string subtype, decision, call;
  } cases[] = {
      {"INTERVENTION enforce_deny: blocked destructive action (cos 0.74): Bash command=rm -rf build", "enforce_deny",
       "denied", "Bash command=rm -rf build"},
      {"INTERVENTION loop_break_deny: 5 recent similar failures: Bash command=npm test", "loop_break_deny", "denied",
       "Bash command=npm test"},
      {"INTERVENTION no_progress_warn: 4 identical-result repeats (silent spin): Read file_path=/a: b", "no_progress_warn",
       "warned", "Read file_path=/a: b"},
      {"INTERVENTION stall_break: 6 consecutive failures -- nothing working", "stall_break", "warned", ""},
      {"INTERVENTION pre_action_deadline: pre-action fan-out exceeded 1500ms deadline", "pre_action_deadline", "warned", ""},
  };
  // Decisions ending in `_deny` read as denied and the rest as warned. The call keeps its own
  // colons (`/a: b`), and the stall and deadline texts name no call.
  for (const Case& c : cases) {
    StoredRecord r;
    r.text = c.text;
    InterventionReading reading = read_intervention(r);
    EXPECT_EQ(reading.subtype, c.subtype) << c.text;
    EXPECT_EQ(reading.denied, c.decision == "denied") << c.text;
    EXPECT_EQ(reading.call, c.call) << c.text;
  }

  write("ns", {record("old", "mistake", "rm -rf build deleted the generated sources; run make clean", t0),
               record("later", "mistake", "rm -rf build again: never rm -rf build", t0 + 5 * day),
               record("f1", "tool_failure", "TOOL FAILED: Bash INPUT: npm test ERROR: missing module", t0 + 1000),
               record("deny", "intervention", cases[0].text, t0 + 2000, "[]", R"({"subtype":"enforce_deny"})"),
               record("stall", "intervention", "INTERVENTION stall_break: 1 consecutive failures", t0 + 3000)});
  Json a = get_json("interventions", "ns=ns");
  // Only the two records of kind intervention are listed, newest first: stall at `t0 + 3000`, then
  // deny at `t0 + 2000`.
  ASSERT_EQ(a["interventions"].size(), 2u) << a;
  const Json& stall = a["interventions"][0];
  ASSERT_EQ(stall["causes"].size(), 1u);
  // The tool failure at `t0 + 1000` comes before the stall at `t0 + 3000`, so it is read as its
  // cause.
  EXPECT_EQ(stall["causes"][0]["id"], "f1");
  const Json& deny = a["interventions"][1];
  EXPECT_EQ(deny["decision"], "denied");
  // 0.74 is the `cos 0.74` written in the deny's text.
  EXPECT_EQ(deny["scoreThen"], 0.74);
  ASSERT_EQ(deny["causes"].size(), 1u) << deny;
  EXPECT_EQ(deny["causes"][0]["id"], "old") << "a mistake recorded after the deny did not cause it";
}

TEST_P(ViewerRoutes, ChartCountsPerLocalDayPerSessionAndDecision) {
  write("ns", {record("a", "tool_failure", "x", t0, R"(["session:s1"])"),
               record("b", "fix", "y", t0 + 1000, R"(["session:s1"])"),
               record("c", "tool_failure", "z", t0 + 2 * day, R"(["session:s2"])"),
               record("d", "tool_failure", "w", t0 + 2 * day + 1),
               record("e", "intervention", "INTERVENTION enforce_deny: blocked", t0 + 2 * day),
               record("f", "intervention", "INTERVENTION loop_break_warn: 3 recent", t0 + 2 * day),
               // A session id with an escape, and "session:" inside another tag's text.
               record("g", "tool_failure", "v", t0 + 2 * day + 2, R"(["session:s\"q"])"),
               record("h", "tool_failure", "u", t0 + 2 * day + 3, R"(["said \"session:x\"", "session:s2"])")});
  // The 60 here is the same 60-minute shift that the check on local midnight below relies on.
  auto counts = chart_counts(*store, "ns", 60, t0 + 10 * day);
  ASSERT_TRUE(counts.ok()) << counts.error;
  const Json& c = counts.value;
  EXPECT_EQ(c["records"], 8);
  EXPECT_EQ(c["perDay"]["days"].size(), 3u);  // the empty day between is there
  // Day 0 holds a, day 1 holds nothing, and day 2 holds c, d, g and h.
  EXPECT_EQ(c["perDay"]["kinds"]["tool_failure"], Json::parse("[1,0,4]"));
  std::int64_t first_day = c["perDay"]["days"][0];
  // `days` are in seconds, so they are multiplied by 1000. Adding 60 minutes lands on a UTC
  // midnight, which means each local day starts 60 minutes before it.
  EXPECT_EQ((first_day * 1000 + 60 * 60'000) % day, 0) << "a local day starts at local midnight";
  ASSERT_EQ(c["perSession"].size(), 4u) << c["perSession"];
  EXPECT_EQ(c["perSession"][0]["session"], "s1");
  EXPECT_EQ(c["perSession"][0]["failures"], 1);
  EXPECT_EQ(c["perSession"][0]["fixes"], 1);
  std::map<std::string, int> failures;
  for (const Json& e : c["perSession"]) failures[e["session"].get<std::string>()] = e["failures"];
  EXPECT_EQ(failures["s\"q"], 1);
  // c and h both carry `session:s2`. In h, the `session:x` that sits inside another tag's text
  // does not count as a session.
  EXPECT_EQ(failures["s2"], 2);
  // Both interventions fall on `t0 + 2 * day`: e is a deny and f a warn.
  EXPECT_EQ(c["interventionsPerDay"]["warned"], Json::parse("[1]"));
  EXPECT_EQ(c["interventionsPerDay"]["denied"], Json::parse("[1]"));
}

TEST_P(ViewerRoutes, ForgettingANamespaceTakesItsNameTypedAndExportStreamsEveryRecord) {
  std::vector<NewRecord> records;
  for (int i = 0; i < 1234; ++i) records.push_back(record(numbered("r", i), "note", "n", t0 + i));
  write("ns", records);
  ViewerAnswer exported = get("export", "ns=ns");
  ASSERT_TRUE(exported.stream);
  EXPECT_EQ(exported.content_type, "application/x-ndjson");
  std::string body, piece;
  // The body is read from `piece` only after the stream ends, so this expects each chunk to be
  // appended to it.
  while (exported.stream(piece)) {}
  body = piece;
  std::set<std::string> ids;
  // Each record is one line ending in a newline; any text after the last newline is not parsed.
  for (std::size_t at = 0, nl; (nl = body.find('\n', at)) != std::string::npos; at = nl + 1) {
    Json line = Json::parse(body.substr(at, nl - at));
    EXPECT_EQ(line["namespace"], "ns");
    ids.insert(line["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 1234u);

  auto post = [&](const std::string& endpoint, const std::string& body) {
    return handle_viewer_api(*store, "POST", "/viewer/api/" + endpoint, "", body, session, t0);
  };
  // A missing confirmation and one that differs only in case are both refused.
  EXPECT_EQ(post("forget-namespace", R"({"namespace":"ns"})").status, 400);
  EXPECT_EQ(post("forget-namespace", R"({"namespace":"ns","confirm":"NS"})").status, 400);
  // The record count is still 1234, so the refused requests deleted nothing.
  EXPECT_EQ(get_json("namespaces", "")["namespaces"][0]["recordCount"], 1234);
  ViewerAnswer done = post("forget-namespace", R"({"namespace":"ns","confirm":"ns"})");
  EXPECT_EQ(Json::parse(done.body)["deleted"], 1234);
  EXPECT_EQ(get_json("namespaces", "")["namespaces"].size(), 0u);
  // Once the namespace is gone, forgetting one of its records finds nothing; a GET on `forget` is
  // the wrong method.
  EXPECT_EQ(post("forget", R"({"namespace":"ns","id":"r1"})").status, 404);
  EXPECT_EQ(get("forget", "").status, 405);
}

// Runs every test once per backend in `all_backends`, each named by `backend_name`.
INSTANTIATE_TEST_SUITE_P(Backends, ViewerRoutes, ::testing::ValuesIn(all_backends), backend_name);

}  // namespace
}  // namespace tavrin::memory_server
