#include "runtime/text.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(Text, Utf8Validity) {
  struct Case { std::string bytes; bool valid; };
  const Case cases[] = {
      {"", true},
      {"plain ascii text, long enough to take the fast path", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xC3", false},                  // truncated sequence
      {"\xC0\xAF", false},              // overlong slash
      {"\xE0\x80\xAF", false},          // overlong, three bytes
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"abcdefgh\xFF", false},          // stray byte after an ASCII block
      {std::string("a\0b", 3), true},   // NUL is a character
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Text, CutsCountCharactersNotBytes) {
  struct Case { std::string text; std::size_t n; std::string first; std::string truncated; };
  const Case cases[] = {
      {"hello", 5, "hello", "hello"},
      {"hello", 3, "hel", "hel..."},
      {"hello", 0, "", "..."},
      {"", 3, "", ""},
      {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t", "\xC3\xA9t..."},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80..."},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_chars(c.text, c.n), c.first);
    EXPECT_EQ(truncate_chars(c.text, c.n), c.truncated);
  }
  EXPECT_EQ(char_count("\xC3\xA9t\xC3\xA9"), 3u);
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("  \t\r\n x y \n"), "x y");
  EXPECT_EQ(trim("\xC2\xA0" "x" "\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(trim("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim("\xFF "), "\xFF");  // an invalid byte is not white space
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

TEST(Text, CaseMapping) {
  struct Case { std::string text; std::string lower; std::string upper; };
  const Case cases[] = {
      {"RM -RF /Tmp", "rm -rf /tmp", "RM -RF /TMP"},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},      // É, é
      {"\xE2\x84\xAA", "k", "\xE2\x84\xAA"},                                // the Kelvin sign lowers to k
      {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},                                // İ lowers to i and a dot above
      {"payments", "payments", "PAYMENTS"},
      {"a_b-1=", "a_b-1=", "A_B-1="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
    EXPECT_EQ(to_upper(c.text), c.upper) << c.text;
  }
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

TEST(Text, NormalizedWords) {
  struct Case { std::string text; std::size_t max_words; std::string words; };
  const Case cases[] = {
      {"Never Force-Push MAIN!", SIZE_MAX, "never force push main"},
      {"  never   force_push\tmain.\n", SIZE_MAX, "never force push main"},
      {"", SIZE_MAX, ""},
      {"!!! --- ...", SIZE_MAX, ""},
      {"a b c d e", 3, "a b c"},
      {"a b c", 3, "a b c"},
      {"a b c", 0, ""},
      {"one, two; three", 2, "one two"},
      // Only A-Z are lowered; letters and digits of other scripts stay as they are.
      {"\xC3\x89lan Caf\xC3\xA9 42", SIZE_MAX, "\xC3\x89lan caf\xC3\xA9 42"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", SIZE_MAX, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},  // 日本語: one word
      {"x\xD9\xA3y \xC2\xBD", SIZE_MAX, "x\xD9\xA3y \xC2\xBD"},  // Arabic-Indic three, one half
      // Punctuation and spaces of other scripts separate words, and so does an invalid byte.
      {"a\xE2\x80\x94" "b\xC2\xA0" "c\xE3\x80\x80" "d", SIZE_MAX, "a b c d"},
      {"a\xFF" "b", SIZE_MAX, "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_words(c.text, c.max_words), c.words) << c.text;
}

TEST(Text, JoinAndScore) {
  EXPECT_EQ(join({}, ", "), "");
  EXPECT_EQ(join({"a"}, ", "), "a");
  EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(join({"", ""}, "|"), "|");
  EXPECT_EQ(join({"x", "y"}, " \xC2\xB7 "), "x \xC2\xB7 y");

  struct Case { double score; const char* text; };
  const Case cases[] = {{0.8, "0.80"}, {0.456, "0.46"}, {0.454, "0.45"}, {0.999, "1.00"},
                        {1, "1.00"},   {0, "0.00"},     {1e-9, "0.00"},   {123.4, "123.40"}, {-0.5, "-0.50"}};
  for (const auto& c : cases) EXPECT_EQ(format_score(c.score), c.text) << c.score;
}

}  // namespace
}  // namespace tavrin
