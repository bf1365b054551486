#include "capture/summarize.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/text.h"
#include "test_env.h"

namespace tavrin {
namespace {

using Json = nlohmann::ordered_json;

const std::string a299(299, 'a');
const std::string e_acute = "\xC3\xA9";

TEST(Summarize, PerToolTable) {
  test::ScopedEnv env;
  env.unset("TAVRIN_REDACT");
  struct Case { std::string tool; Json input; std::string expected; };
  const Case cases[] = {
      {"Bash", {{"command", "ls -la"}, {"description", "list"}}, "ls -la"},
      // 301 characters, the 300th two bytes long: cut after it, no marker
      {"Bash", {{"command", a299 + e_acute + "b"}}, a299 + e_acute},
      {"Bash", {{"command", a299 + "b"}}, a299 + "b"},
      {"Bash", {{"command", 42}}, ""},
      {"Read", {{"file_path", "/src/main.cpp"}}, "Read /src/main.cpp"},
      {"Edit", Json::object(), "Edit "},
      {"Write", {{"file_path", nullptr}, {"content", "x"}}, "Write "},
      {"Glob", {{"pattern", "**/*.h"}}, "Glob **/*.h"},
      {"WebFetch", {{"url", "https://example.org/a"}, {"prompt", "p"}}, "WebFetch https://example.org/a"},
      {"WebSearch", {{"query", "gtest tables"}}, "WebSearch gtest tables"},
      {"Agent", {{"prompt", "find the bug"}, {"description", "d"}}, "find the bug"},
      {"Agent", {{"prompt", ""}, {"description", "d"}}, ""},
      {"Task", {{"prompt", 7}, {"description", "describe"}}, "describe"},
      {"Task", {{"prompt", a299 + "bc"}}, a299 + "b"},
      // names are compared exactly
      {"bash", {{"command", "ls"}}, R"({"command": "ls"})"},
      {"TodoWrite", {{"todos", {{{"id", 1}, {"done", false}}}}, {"note", "caf" + e_acute}},
       R"({"todos": [{"id": 1, "done": false}], "note": "caf\u00e9"})"},
      {"mcp__x", {{"text", std::string(400, 'x')}}, "{\"text\": \"" + std::string(290, 'x') + "..."},
      // input that is not an object: compact JSON, raw non-ASCII, never cut
      {"Bash", "rm -rf /tmp/x", R"("rm -rf /tmp/x")"},
      {"Read", Json::array({1, "caf" + e_acute}), "[1,\"caf" + e_acute + "\"]"},
      {"Other", nullptr, "null"},
      {"Other", std::string(400, 'y'), std::string(1, '"').append(400, 'y').append(1, '"')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summarize_tool_action(c.tool, c.input), c.expected) << c.tool << " " << c.input.dump();
  }
}

TEST(Summarize, GrepQuoting) {
  test::ScopedEnv env;
  env.unset("TAVRIN_REDACT");
  struct Case { Json input; std::string expected; };
  const Case cases[] = {
      {{{"pattern", "foo"}, {"path", "src"}}, "Grep 'foo' in src"},
      {{{"pattern", "it's"}}, R"(Grep "it's" in .)"},
      {{{"pattern", R"(say "it's")"}}, R"(Grep 'say "it\'s"' in .)"},
      {{{"pattern", R"(say "hi")"}}, R"(Grep 'say "hi"' in .)"},
      {{{"pattern", "a\tb\nc\rd"}}, R"(Grep 'a\tb\nc\rd' in .)"},
      {{{"pattern", R"(\d+'s)"}}, R"(Grep "\\d+'s" in .)"},
      {{{"pattern", "x"}, {"path", ""}}, "Grep 'x' in "},
      {{{"pattern", "x"}, {"path", 3}}, "Grep 'x' in ."},
      {{{"path", "lib"}}, "Grep '' in lib"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summarize_tool_action("Grep", c.input), c.expected) << c.input.dump();
  }
}

TEST(Summarize, SecretsAreRedacted) {
  test::ScopedEnv env;
  env.unset("TAVRIN_REDACT");
  const std::string token = "abcdefghij0123456789ABCDEFGHIJ0123456789";
  struct Case { std::string tool; Json input; std::string expected; };
  const Case cases[] = {
      {"Bash", {{"command", "curl -H 'Authorization: Bearer " + token + "' x"}},
       "curl -H '[REDACTED:BEARER_TOKEN]' x"},
      {"Read", {{"file_path", "/p/password=hunter2hunter2"}}, "Read /p/password=[REDACTED:PASSWORD_FIELD]"},
      {"mcp__db", {{"conn", {{"env", {"x", "password=hunter2hunter2"}}}}},
       R"({"conn": {"env": ["x", "password=[REDACTED:PASSWORD_FIELD]"]}})"},
      {"Bash", "password=hunter2hunter2", R"("password=[REDACTED:PASSWORD_FIELD]")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summarize_tool_action(c.tool, c.input), c.expected) << c.tool << " " << c.input.dump();
  }
}

// A secret that straddles the cut: redacting only the cut text would leave the first characters
// of the token, too few for any pattern to recognise.
TEST(Summarize, UnknownToolRedactsBeforeTheCut) {
  test::ScopedEnv env;
  env.unset("TAVRIN_REDACT");
  const std::string token = "tok0123456789abcdefghijklmnopqrstuvwxyz";
  Json input = {{"header", std::string(270, 'h') + " Bearer " + token}};
  std::string summary = summarize_tool_action("mcp__http", input);
  EXPECT_EQ(summary.find("tok0123"), std::string::npos) << summary;
  EXPECT_NE(summary.find(" [REDACTED:"), std::string::npos) << summary;
  EXPECT_LE(char_count(summary), 303u);
  EXPECT_EQ(summary.substr(summary.size() - 3), "...");
}

TEST(Summarize, RedactionSwitchedOff) {
  test::ScopedEnv env;
  env.set("TAVRIN_REDACT", "off");
  const std::string command = "export password=hunter2hunter2";
  EXPECT_EQ(summarize_tool_action("Bash", {{"command", command}}), command);
  EXPECT_EQ(summarize_tool_action("Other", {{"c", {command}}}), R"({"c": [")" + command + R"("]})");
}

}  // namespace
}  // namespace tavrin
