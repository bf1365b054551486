/*
 * Tests the recall cache that sits in front of the memory service. The settings are rendered as
 * text and hashed, together with the layer, namespace and action, into a 16-digit hex key that
 * names a file in the state directory. Files hold a millisecond "ts" and a list of entries under
 * "recs" for mistakes or "sols" for solutions. A parse counts as a hit only when the file is well
 * formed and fresh, and entries of the wrong shape are dropped one by one. An environment switch
 * and a check for destructive commands decide whether the cache is used at all.
 */
#include "recall/recall_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>

#include "runtime/clock.h"
#include "runtime/state_dir.h"
#include "test_env.h"

namespace tavrin {
namespace {

// A fixed "now" in milliseconds handed to the parse functions, so the freshness cases do not
// depend on the clock; the tests that write real files use now_ms() instead.
constexpr std::int64_t now = 1'700'000'000'000;

// A minimal well-formed mistake file with one entry, so the freshness cases differ only in the
// timestamp.
std::string mistake_file(std::int64_t ts) {
  return R"({"ts":)" + std::to_string(ts) + R"(,"recs":[[0.5,"ok"]]})";
}

// Each case expects the shortest decimal that reads back as the same double, with no ".0" on whole
// numbers and no exponent at either end; 0.1 + 0.2 keeps 17 digits because it is not exactly 0.3.
TEST(RecallCache, SettingsTextUsesTheShortestPlainDecimal) {
  struct Case { std::int64_t k; double threshold; const char* backend; const char* text; };
  const Case cases[] = {
      {3, 0.3, "qbound", "3|0.3|qbound"},
      {2, 0.45, "cosine", "2|0.45|cosine"},
      {3, 1.0, "qbound", "3|1|qbound"},
      {3, 0.0, "qbound", "3|0|qbound"},
      {3, 100.0, "qbound", "3|100|qbound"},
      {-2, -0.5, "qbound", "-2|-0.5|qbound"},
      {3, 0.1 + 0.2, "qbound", "3|0.30000000000000004|qbound"},
      {3, 1e-7, "qbound", "3|0.0000001|qbound"},  // never an exponent
      {3, 1e21, "qbound", "3|1000000000000000000000|qbound"},
  };
  for (const auto& c : cases) EXPECT_EQ(recall_settings_text(c.k, c.threshold, c.backend), c.text);
}

TEST(RecallCache, KeyMaterialIsFixed) {
  // SHA-1 of "claude_code\0Bash command=ls -la\0" "3|0.3|qbound", and of the same with the "sol\0"
  // prefix and the solution settings: files written by one build must be found by the next.
  EXPECT_EQ(recall_cache_key(RecallLayer::Mistake, "claude_code", "Bash command=ls -la", 3, 0.3, "qbound"),
            "82c27897bcbfb6c4");
  EXPECT_EQ(recall_cache_key(RecallLayer::Solution, "claude_code", "Bash command=ls -la", 2, 0.45, "cosine"),
            "9783d2a3267bbdd4");
}

// Each variant changes exactly one input from base, so any input left out of the hash would make
// one of these equal to it.
TEST(RecallCache, EveryInputChangesTheKey) {
  const std::string base = recall_cache_key(RecallLayer::Mistake, "ns", "Bash command=ls", 3, 0.3, "qbound");
  const std::string others[] = {
      recall_cache_key(RecallLayer::Solution, "ns", "Bash command=ls", 3, 0.3, "qbound"),
      recall_cache_key(RecallLayer::Mistake, "ns2", "Bash command=ls", 3, 0.3, "qbound"),
      recall_cache_key(RecallLayer::Mistake, "ns", "Bash command=ls ", 3, 0.3, "qbound"),  // untrimmed
      recall_cache_key(RecallLayer::Mistake, "ns", "Bash command=ls", 4, 0.3, "qbound"),
      recall_cache_key(RecallLayer::Mistake, "ns", "Bash command=ls", 3, 0.31, "qbound"),
      recall_cache_key(RecallLayer::Mistake, "ns", "Bash command=ls", 3, 0.3, "cosine"),
      // The separators keep the pieces apart: moving a byte across a boundary is another key.
      recall_cache_key(RecallLayer::Mistake, "nsB", "ash command=ls", 3, 0.3, "qbound"),
  };
  for (const auto& other : others) EXPECT_NE(other, base);
  // Sixteen lowercase hex digits and nothing else, so the key is usable as part of a file name
  // whatever the namespace or action holds.
  EXPECT_TRUE(std::regex_match(base, std::regex("[0-9a-f]{16}")));
}

TEST(RecallCache, FilesLiveInTheStateDirectory) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("LOCALAPPDATA", dir.path);
  // The namespace "../../x" and the action "a/b" never reach the path, because only the hashed key
  // appears in the file name.
  std::string key = recall_cache_key(RecallLayer::Mistake, "../../x", "a/b", 3, 0.3, "qbound");
  // The file lives under LOCALAPPDATA in "tavrin-record"; the prefix is "recall-" for the mistake
  // layer and "solcache-" for the solution layer.
  EXPECT_EQ(recall_cache_file(RecallLayer::Mistake, "../../x", "a/b", 3, 0.3, "qbound"),
            dir.path + "/tavrin-record/recall-" + key + ".json");
  key = recall_cache_key(RecallLayer::Solution, "ns", "a", 2, 0.45, "qbound");
  EXPECT_EQ(recall_cache_file(RecallLayer::Solution, "ns", "a", 2, 0.45, "qbound"),
            dir.path + "/tavrin-record/solcache-" + key + ".json");
}

// The freshness window is 20 000 ms: 19 999 ms old is a hit and 20 000 ms is a miss. A timestamp
// in the future is a hit. "ts" must be a JSON integer that fits a signed 64-bit value, so the
// unsigned maximum, a float, a string or a missing member all miss.
TEST(RecallCache, FreshnessBounds) {
  struct Case { std::string text; bool fresh; };
  const Case cases[] = {
      {mistake_file(now), true},
      {mistake_file(now - 19'999), true},
      {mistake_file(now - 20'000), false},
      {mistake_file(now + 60'000), true},  // a clock that went back still reads its own files
      {mistake_file(INT64_MIN), false},    // no overflow in the difference
      {R"({"ts":18446744073709551615,"recs":[]})", false},
      {R"({"ts":1700000000000.0,"recs":[]})", false},  // a float is always stale
      {R"({"ts":"1700000000000","recs":[]})", false},
      {R"({"recs":[]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_mistake_cache(c.text, now).has_value(), c.fresh) << c.text;
}

// Every one of these gives no value rather than an empty list, so a broken file is treated like an
// absent one and the service is asked again.
TEST(RecallCache, MalformedFilesMiss) {
  const std::string ts = std::to_string(now);
  const std::string cases[] = {
      "",
      "not json",
      R"({"ts":)" + ts + R"(,"recs":[[0.5,"o)",  // half written
      R"({"ts":)" + ts + R"(,"recs":{"0":[0.5,"ok"]}})",
      R"({"ts":)" + ts + R"(,"recs":null})",
      R"({"ts":)" + ts + R"(,"sols":[]})",  // the other layer's member
      R"([1700000000000,[[0.5,"ok"]]])",
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_mistake_cache(text, now)) << text;
  // A solution file must carry its list under "sols"; the mistake layer's "recs" member is not
  // accepted.
  EXPECT_FALSE(parse_solution_cache(R"({"ts":)" + ts + R"(,"recs":[]})", now));
}

// Mistake entries need a number and then a string, and anything after those two is ignored. A
// string score, a null text, a bare string or a one-element array is dropped. The integer 1 is
// read as the score 1.0. Survivors keep their order in the file.
TEST(RecallCache, EntriesThatDoNotFitAreSkipped) {
  const std::string ts = std::to_string(now);
  auto hits = parse_mistake_cache(
      R"({"ts":)" + ts + R"(,"recs":[[0.8],["0.8","x"],[0.5,"ok"],"bare",[1,"whole","extra"],[0.9,null]]})", now);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].score, 0.5);
  EXPECT_EQ((*hits)[0].text, "ok");
  EXPECT_EQ((*hits)[1].score, 1.0);
  EXPECT_EQ((*hits)[1].text, "whole");

  auto empty = parse_mistake_cache(R"({"ts":)" + ts + R"(,"recs":[]})", now);
  ASSERT_TRUE(empty);  // a cached empty list is a hit
  EXPECT_TRUE(empty->empty());

  // Solution entries are [score, kind, text]: a missing text, a non-string kind or a string score
  // drops the entry, and a fourth element is ignored.
  auto sols = parse_solution_cache(
      R"({"ts":)" + ts + R"(,"sols":[[0.7,"fix","use rebase"],[0.7,"fix"],[0.7,1,"x"],["0.7","a","b"],[0.6,"solution","ok",9]]})",
      now);
  ASSERT_TRUE(sols);
  ASSERT_EQ(sols->size(), 2u);
  EXPECT_EQ((*sols)[0].kind, "fix");
  EXPECT_EQ((*sols)[0].score, 0.7);
  EXPECT_EQ((*sols)[0].text, "use rebase");
  EXPECT_EQ((*sols)[1].kind, "solution");
  EXPECT_EQ((*sols)[1].text, "ok");
}

// Writes into a real state directory under a temporary LOCALAPPDATA, so the file name is given
// directly here and not derived from a key.
TEST(RecallCache, WrittenFilesReadBack) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("LOCALAPPDATA", dir.path);
  ASSERT_TRUE(create_state_dir());
  const std::string path = state_file("recall-0123456789abcdef.json");
  const std::vector<RecallHit> hits = {{0.1 + 0.2, "quote \" and caf\xC3\xA9"}, {1.0, "graph rule"}};
  std::int64_t before = now_ms();
  write_mistake_cache(path, hits);
  std::int64_t after = now_ms();

  auto text = test::read_file(path);
  ASSERT_TRUE(text);
  std::smatch m;
  // The expected text is compact, with "ts" first. Scores use the shortest round-trip form but
  // keep ".0" on whole numbers, unlike the settings text. A double quote is escaped, while the
  // UTF-8 bytes of "é" are written raw.
  ASSERT_TRUE(std::regex_match(*text, m, std::regex(
      R"(\{"ts":([0-9]+),"recs":\[\[0\.30000000000000004,"quote \\" and caf\xC3\xA9"\],\[1\.0,"graph rule"\]\]\})")))
      << *text;
  // The timestamp comes from the clock at write time, so it must fall between the readings taken
  // just before and just after the write.
  std::int64_t ts = std::stoll(m[1]);
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, after);

  auto read = read_mistake_cache(path);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].score, 0.1 + 0.2);  // scores survive exactly
  EXPECT_EQ((*read)[0].text, hits[0].text);
  EXPECT_EQ((*read)[1].text, "graph rule");

  // Rewriting replaces the whole content, also with an empty result.
  write_mistake_cache(path, {});
  read = read_mistake_cache(path);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());

  const std::string sol_path = state_file("solcache-0123456789abcdef.json");
  // A SolutionEntry is listed kind first, but the file stores each entry as [score, kind, text],
  // as the match below requires.
  write_solution_cache(sol_path, {{"fix", 0.75, "use rebase"}});
  text = test::read_file(sol_path);
  ASSERT_TRUE(text);
  EXPECT_TRUE(std::regex_match(*text, std::regex(R"(\{"ts":[0-9]+,"sols":\[\[0\.75,"fix","use rebase"\]\]\})")))
      << *text;
  auto sols = read_solution_cache(sol_path);
  ASSERT_TRUE(sols);
  ASSERT_EQ(sols->size(), 1u);
  EXPECT_EQ((*sols)[0].kind, "fix");
  EXPECT_EQ((*sols)[0].score, 0.75);
  EXPECT_EQ((*sols)[0].text, "use rebase");
}

TEST(RecallCache, FileErrorsAreMisses) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("LOCALAPPDATA", dir.path);
  // No state directory: the write is dropped and nothing is created on its behalf.
  const std::string path = state_file("recall-0123456789abcdef.json");
  // The write fails without throwing, and the read that follows misses because there is no file.
  write_mistake_cache(path, {{0.5, "ok"}});
  EXPECT_FALSE(test::read_file(path));
  EXPECT_FALSE(read_mistake_cache(path));

  ASSERT_TRUE(create_state_dir());
  // A single string that is not valid UTF-8 makes the whole file miss, not just its entry.
  test::write_file(path, R"({"ts":)" + std::to_string(now_ms()) + R"(,"recs":[[0.5,"\xFF"]]})");
  EXPECT_FALSE(read_mistake_cache(path));  // not UTF-8
  // 25 s old is past the 20 s window; read_mistake_cache judges freshness against the live clock.
  test::write_file(path, mistake_file(now_ms() - 25'000));
  EXPECT_FALSE(read_mistake_cache(path));
  test::write_file(path, mistake_file(now_ms()));
  EXPECT_TRUE(read_mistake_cache(path));
}

// Only the exact values "False", "false", "off" and "0" turn the cache off. Other capitalisations,
// a leading space, the empty string and an unset variable leave it on.
TEST(RecallCache, Applicability) {
  test::ScopedEnv env;
  struct Case { std::optional<std::string> value; bool on; };
  const Case cases[] = {
      {std::nullopt, true}, {"", true}, {"FALSE", true}, {"no", true}, {" off", true}, {"1", true},
      {"False", false}, {"false", false}, {"off", false}, {"0", false},
  };
  for (const auto& c : cases) {
    // ScopedEnv is expected to put back each variable it changes, so the loop can set and unset
    // the same name freely.
    if (c.value) env.set("TAVRIN_RECALL_CACHE", *c.value);
    else env.unset("TAVRIN_RECALL_CACHE");
    EXPECT_EQ(recall_cache_applies("Bash command=ls -la"), c.on) << c.value.value_or("(unset)");
  }
  env.unset("TAVRIN_RECALL_CACHE");
  // Destructive calls always go to the service.
  EXPECT_FALSE(recall_cache_applies("Bash command=rm -rf build"));
  EXPECT_FALSE(recall_cache_applies("Bash command=git push --force origin main"));
}

}  // namespace
}  // namespace tavrin
