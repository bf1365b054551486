#include "guard/no_progress.h"

#include <gtest/gtest.h>

#include "runtime/state_dir.h"
#include "test_env.h"

namespace tavrin {
namespace {

constexpr std::int64_t now = 1'700'000'000'000;

TEST(NoProgressText, Normalisation) {
  struct Case { const char* text; const char* normalized; };
  const Case cases[] = {
      {"  TOOL: Bash\nINPUT:   ls -la \t", "tool: bash input: ls -la"},
      {"a\r\n\r\nb", "a b"},
      {"no\u00a0break\u3000ideographic\u2003em", "no break ideographic em"},
      {"\u00c9T\u00c9 \u0130", "\u00e9t\u00e9 i\u0307"},  // full mapping: U+0130 gives i and a combining dot
      {" \n\t ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_progress_text(c.text), c.normalized) << c.text;
}

TEST(NoProgressText, RecordParts) {
  struct Case { const char* text; const char* action; const char* result; };
  const Case cases[] = {
      {"TOOL: Bash\nINPUT: ls\nRESULT: a\nb", "TOOL: Bash\nINPUT: ls", " a\nb"},
      {"TOOL: Bash\nINPUT: ls\nRESULT: x\nRESULT: y", "TOOL: Bash\nINPUT: ls", " x\nRESULT: y"},
      {"TOOL: Bash\nINPUT: ls\nRESULT:", "TOOL: Bash\nINPUT: ls", ""},
      {"TOOL: Bash\nINPUT: ls RESULT: y", "TOOL: Bash\nINPUT: ls RESULT: y", ""},  // needs the line break
      {"", "", ""},
  };
  for (const auto& c : cases) {
    RecordParts parts = split_record_text(c.text);
    EXPECT_EQ(parts.action, c.action) << c.text;
    EXPECT_EQ(parts.result, c.result) << c.text;
  }
}

TEST(NoProgressText, ResultHashIsTheStartOfSha1) {
  EXPECT_EQ(result_hash(""), "da39a3ee5e6b");
  EXPECT_EQ(result_hash("abc"), "a9993e364706");
  EXPECT_EQ(no_progress_file_name("team/x"), "noprog-edcff189.json");
}

TEST(NoProgressRun, Advancing) {
  const std::string record = "TOOL: Bash\nINPUT: kubectl get pods\nRESULT: pod-1 Pending";
  const NoProgressState same{"tool: bash input: kubectl get pods", result_hash("pod-1 pending"), 2, now - 60'000};
  auto with = [&](auto change) { NoProgressState s = same; change(s); return std::optional<NoProgressState>(s); };
  struct Case { const char* name; std::optional<NoProgressState> prior; std::string text; std::uint64_t run; };
  const Case cases[] = {
      {"no state", std::nullopt, record, 1},
      {"same action, same result", same, record, 3},
      {"result differs only in spacing and case", same,
       "TOOL: Bash\nINPUT: kubectl get pods\nRESULT:   POD-1\n\tpending  ", 3},
      {"result changed", same, record + " 2", 1},
      {"action changed", same, "TOOL: Bash\nINPUT: kubectl get svc\nRESULT: pod-1 Pending", 1},
      {"written 1 799 999 ms ago", with([](auto& s) { s.ts = now - 1'799'999; }), record, 3},
      {"written 1 800 000 ms ago", with([](auto& s) { s.ts = now - 1'800'000; }), record, 1},
      {"written ahead of now", with([](auto& s) { s.ts = now + 5'000; }), record, 3},
      {"oldest possible ts", with([](auto& s) { s.ts = INT64_MIN; }), record, 1},
      {"run missing from the file", with([](auto& s) { s.run = 0; }), record, 1},
      {"run at its largest stays there", with([](auto& s) { s.run = UINT64_MAX; }), record, UINT64_MAX},
  };
  for (const auto& c : cases) {
    NoProgressState next = advance_no_progress(c.prior, c.text, now);
    EXPECT_EQ(next.run, c.run) << c.name;
    EXPECT_EQ(next.ts, now) << c.name;
  }
  NoProgressState fresh = advance_no_progress(std::nullopt, record, now);
  EXPECT_EQ(fresh.pfx, "tool: bash input: kubectl get pods");
  EXPECT_EQ(fresh.rh, result_hash("pod-1 pending"));
}

TEST(NoProgressFile, TextAndReading) {
  NoProgressState state{"tool: bash input: \"q\"", "0123456789ab", 3, now};
  std::string text = no_progress_state_text(state);
  EXPECT_EQ(text, R"({"pfx":"tool: bash input: \"q\"","rh":"0123456789ab","run":3,"ts":1700000000000})");
  auto back = parse_no_progress_state(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pfx, state.pfx);
  EXPECT_EQ(back->rh, state.rh);
  EXPECT_EQ(back->run, 3u);
  EXPECT_EQ(back->ts, now);

  struct Case { const char* text; bool state; const char* pfx; std::uint64_t run; std::int64_t ts; };
  const Case cases[] = {
      {R"({"pfx":"a"})", true, "a", 0, 0},
      {R"({"pfx":7,"rh":null,"run":-1,"ts":"1700000000000"})", true, "", 0, 0},
      {R"({"pfx":"a","run":2.0,"ts":1.7e12})", true, "a", 0, 0},
      {R"({"ts":-5})", true, "", 0, -5},
      {R"({"ts":18446744073709551615})", true, "", 0, 0},
      {R"({"pfx":"a","run":3,"ts":17)", false, "", 0, 0},  // torn write
      {R"(["a",3])", false, "", 0, 0},
      {"", false, "", 0, 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_no_progress_state(c.text);
    ASSERT_EQ(parsed.has_value(), c.state) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->pfx, c.pfx) << c.text;
    EXPECT_EQ(parsed->rh, "") << c.text;
    EXPECT_EQ(parsed->run, c.run) << c.text;
    EXPECT_EQ(parsed->ts, c.ts) << c.text;
  }
}

struct NoProgressUpdate : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv env;
  std::string path = dir.path + "/tavrin-record/noprog-edcff189.json";  // namespace "team/x"

  void SetUp() override {
    env.set("LOCALAPPDATA", dir.path);
    env.unset("TAVRIN_NO_PROGRESS");
    ASSERT_TRUE(create_state_dir());
  }
};

TEST_F(NoProgressUpdate, CountsIdenticalResultsAndResetsOnAnother) {
  const std::string polled = "TOOL: Bash\nINPUT: gh run view 42\nRESULT: in_progress";
  for (std::uint64_t expected : {1u, 2u, 3u}) {
    no_progress_update("team/x", polled);
    auto state = read_no_progress_state("team/x");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->run, expected);
  }
  // Another namespace keeps its own count.
  no_progress_update("other", polled);
  EXPECT_EQ(read_no_progress_state("other")->run, 1u);
  EXPECT_EQ(read_no_progress_state("team/x")->run, 3u);

  no_progress_update("team/x", "TOOL: Bash\nINPUT: gh run view 42\nRESULT: completed");
  EXPECT_EQ(read_no_progress_state("team/x")->run, 1u);
  auto text = test::read_file(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find(R"({"pfx":"tool: bash input: gh run view 42","rh":")" + result_hash("completed") +
                       R"(","run":1,"ts":)"), 0u) << *text;
}

TEST_F(NoProgressUpdate, BrokenFileStartsANewRun) {
  test::write_file(path, R"({"pfx":"tool: bash input: ls","rh":)");
  no_progress_update("team/x", "TOOL: Bash\nINPUT: ls\nRESULT: a");
  EXPECT_EQ(read_no_progress_state("team/x")->run, 1u);
}

TEST_F(NoProgressUpdate, SwitchedOffOrNowhereToWrite) {
  for (const char* off : {"0", "off", "false", "False"}) {
    env.set("TAVRIN_NO_PROGRESS", off);
    no_progress_update("team/x", "TOOL: Bash\nINPUT: ls\nRESULT: a");
    EXPECT_FALSE(test::read_file(path)) << off;
  }
  env.set("TAVRIN_NO_PROGRESS", "");  // the empty value keeps it on
  no_progress_update("team/x", "TOOL: Bash\nINPUT: ls\nRESULT: a");
  EXPECT_TRUE(test::read_file(path));

  env.set("LOCALAPPDATA", dir.path + "/absent");
  no_progress_update("team/x", "TOOL: Bash\nINPUT: ls\nRESULT: a");
  EXPECT_FALSE(read_no_progress_state("team/x"));
}

}  // namespace
}  // namespace tavrin
