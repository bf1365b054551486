#include "capture/transcript.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capture/record.h"
#include "test_env.h"

namespace tavrin {
namespace {

std::string lines(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += p + "\n";
  return out;
}

const std::string user_line = R"({"type":"user","message":{"role":"user","content":"do it"}})";
const std::string system_line = R"({"type":"system","content":"note"})";
std::string assistant(const std::string& content, const std::string& extra = "") {
  return R"({"type":"assistant","message":{"role":"assistant","content":)" + content + extra + "}}";
}

TEST(Transcript, TheLastAssistantRunInFileOrder) {
  std::string text = lines({
      assistant(R"([{"type":"text","text":"old turn"}])"),
      user_line,
      assistant(R"([{"type":"text","text":"  first  "},{"type":"tool_use","name":"Bash","text":"no"}])",
                R"(,"model":"m-1","stop_reason":null,"usage":{"input_tokens":10,"output_tokens":5})"),
      "{broken json",
      assistant(R"("second as a string\n")", R"(,"model":"m-2","stop_reason":"end_turn","usage":{"input_tokens":7})"),
      system_line,
      system_line,
  });
  AssistantTurn turn = assistant_turn_from_text(text);
  EXPECT_EQ(turn.text, "first\n\nsecond as a string");
  EXPECT_EQ(turn.meta.dump(), R"({"model":"m-1","stop_reason":"end_turn","input_tokens":17,"output_tokens":5})");

  test::TempDir dir;
  test::write_file(dir.file("t.jsonl"), text);
  AssistantTurn from_file = read_assistant_turn(dir.file("t.jsonl"));
  EXPECT_EQ(from_file.text, turn.text);
  EXPECT_EQ(from_file.meta, turn.meta);
}

TEST(Transcript, RolesAndContentForms) {
  struct Case { std::string transcript; std::string text; };
  const Case cases[] = {
      // role from `role`, then from the message's role
      {lines({R"({"role":"assistant","content":"a"})"}), "a"},
      {lines({R"({"message":{"role":"assistant","content":[{"text":"untyped"},{"type":"tool_result","text":"x"}]}})"}), "untyped"},
      // only tool uses: no text
      {lines({assistant(R"([{"type":"tool_use","name":"Bash"}])")}), ""},
      // a user line ends the walk once an assistant line is kept
      {lines({assistant(R"("one")"), user_line, assistant(R"("two")")}), "two"},
      // carriage returns and blank lines
      {assistant(R"("crlf")") + "\r\n\r\n\n", "crlf"},
      {"", ""},
      {lines({user_line}), ""},
      // no line feed at the end, invalid UTF-8 in a line the walk skips over as broken
      {lines({assistant(R"("kept")"), "{\"type\":\"assistant\",\"content\":\"\xFF\"}"}), "kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(assistant_turn_from_text(c.transcript).text, c.text) << c.transcript;
}

TEST(Transcript, OnlyTheWalkedLinesMatter) {
  // Invalid UTF-8 and a huge broken line before the last turn do not lose it.
  test::TempDir dir;
  std::string text = std::string(3 << 20, 'x') + "\xFF\xFE\n" + user_line + "\n" + assistant(R"("late")") + "\n";
  test::write_file(dir.file("t.jsonl"), text);
  EXPECT_EQ(read_assistant_turn(dir.file("t.jsonl")).text, "late");
}

TEST(Transcript, LinesLongerThanABlockAreJoined) {
  test::TempDir dir;
  std::string long_text(1 << 20, 'w');
  test::write_file(dir.file("t.jsonl"), lines({user_line, assistant("\"" + long_text + "\""), assistant(R"("end")")}));
  EXPECT_EQ(read_assistant_turn(dir.file("t.jsonl")).text, long_text + "\n\nend");
}

TEST(Transcript, UnreadablePathsGiveNoText) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  for (const std::string& path : {std::string(), dir.path, dir.file("fifo"), dir.file("missing")}) {
    EXPECT_EQ(read_assistant_turn(path).text, "") << path;
  }
  // A file without any line feed is one line.
  test::write_file(dir.file("one"), assistant(R"("only")"));
  EXPECT_EQ(read_assistant_turn(dir.file("one")).text, "only");
}

// A file of `hole` bytes that take no disk space (zero bytes, no line feed), then `tail`.
void write_sparse(const std::string& path, off_t hole, const std::string& tail) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, hole), 0);
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), hole), static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

TEST(Transcript, TheWalkIsBoundedInBytes) {
  test::TempDir dir;
  const off_t gigabyte = off_t{1} << 30;
  const std::size_t limit = transcript_walk_limit_bytes;
  // One assistant line of 64 KiB of text; enough of them in a row to pass the limit, or not.
  const std::string piece = assistant("\"" + std::string(64 * 1024, 'p') + "\"");
  auto run_of = [&](std::size_t count) {
    std::string text = user_line + "\n";
    for (std::size_t i = 0; i < count; ++i) text += piece + "\n";
    return text;
  };
  struct Case { const char* name; off_t hole; std::string tail; bool has_text; };
  const Case cases[] = {
      {"1 GB without a line feed", gigabyte, "", false},
      {"1 GB line ending in an assistant line's text", gigabyte, assistant(R"("x")"), false},
      {"1 GB before a short last turn", gigabyte, "\n" + user_line + "\n" + assistant(R"("late")") + "\n", true},
      {"assistant lines just under the limit", 0, run_of(limit / piece.size() - 1), true},
      {"assistant lines past the limit", 0, run_of(limit / piece.size() + 1), false},
  };
  for (const auto& c : cases) {
    write_sparse(dir.file("t.jsonl"), c.hole, c.tail);
    EXPECT_EQ(!read_assistant_turn(dir.file("t.jsonl")).text.empty(), c.has_text) << c.name;
  }
  // Past the limit, the stop record is the one without transcript text.
  write_sparse(dir.file("t.jsonl"), gigabyte, "");
  nlohmann::ordered_json event = {{"hook_event_name", "Stop"}, {"session_id", "s"}, {"transcript_path", dir.file("t.jsonl")}};
  auto record = build_record(event);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->text, "ASSISTANT TURN END (session=s; no transcript text)");
}

TEST(Transcript, StopRecordCarriesTheTurn) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("TAVRIN_REDACT", "off");
  test::write_file(dir.file("t.jsonl"), lines({assistant(R"("done")", R"(,"model":"m")")}));
  nlohmann::ordered_json event = {{"hook_event_name", "Stop"}, {"session_id", "s"}, {"transcript_path", dir.file("t.jsonl")}};
  auto record = build_record(event);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->kind, "assistant_turn");
  EXPECT_EQ(record->text, "ASSISTANT: done");
  EXPECT_EQ(record->meta.dump(), R"({"event":"Stop","session_id":"s","cwd":"","model":"m"})");
}

}  // namespace
}  // namespace tavrin
