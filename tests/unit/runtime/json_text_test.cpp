#include "runtime/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavrin {
namespace {

TEST(JsonText, PlainAndAsciiForms) {
  struct Case { std::string text; std::string plain; std::string ascii; };
  const Case cases[] = {
      {"", R"("")", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"\t\n\r", R"("\t\n\r")", R"("\t\n\r")"},
      {"\b\f", R"("\u0008\u000c")", R"("\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")", R"("\u0001\u001f")"},
      {"\x7f", "\"\x7f\"", R"("\u007f")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\"", R"("caf\u00e9")"},
      {"\xE2\x82\xAC", "\"\xE2\x82\xAC\"", R"("\u20ac")"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", R"("\ud83d\ude00")"},
      {"/", R"("/")", R"("/")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_string_plain(c.text), c.plain);
    EXPECT_EQ(json_string_ascii(c.text), c.ascii);
  }
}

TEST(JsonText, AsciiFormRoundTripsThroughAJsonReader) {
  std::string text = "line\none\ttab \xC3\xA9 \xF0\x9F\x98\x80 \"q\" \\ \x01";
  EXPECT_EQ(nlohmann::json::parse(json_string_ascii(text)).get<std::string>(), text);
  EXPECT_EQ(nlohmann::json::parse(json_string_plain(text)).get<std::string>(), text);
}

TEST(JsonText, InvalidBytesBecomeReplacementCharacters) {
  // Texts are valid UTF-8 by the time they are written; a stray byte still gives valid JSON.
  EXPECT_EQ(json_string_ascii("a\xFF" "b"), R"("a\ufffdb")");
}

}  // namespace
}  // namespace tavrin
