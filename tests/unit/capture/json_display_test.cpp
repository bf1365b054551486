#include "capture/json_display.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavrin {
namespace {

using Json = nlohmann::ordered_json;

Json parse(const std::string& text) { return Json::parse(text); }

TEST(JsonDisplay, BothFormsOfParsedValues) {
  struct Case { const char* input; const char* display; const char* compact; };
  const Case cases[] = {
      {"null", "null", "null"},
      {"true", "true", "true"},
      {"false", "false", "false"},
      {"-17", "-17", "-17"},
      {"18446744073709551615", "18446744073709551615", "18446744073709551615"},
      {"0.0", "0.0", "0.0"},
      {"-0.0", "-0.0", "-0.0"},
      {"100.0", "100.0", "100.0"},
      {"1.5e300", "1.5e+300", "1.5e+300"},
      {"0.1", "0.1", "0.1"},
      {"[]", "[]", "[]"},
      {"{}", "{}", "{}"},
      {R"({"a": 1, "b": [true, null]})", R"({"a": 1, "b": [true, null]})", R"({"a":1,"b":[true,null]})"},
      // member order is the document's, not sorted
      {R"({"z": {}, "a": [[], {"y": []}]})", R"({"z": {}, "a": [[], {"y": []}]})", R"({"z":{},"a":[[],{"y":[]}]})"},
      {R"("")", R"("")", R"("")"},
      {R"("q\" b\\ s/")", R"("q\" b\\ s/")", R"("q\" b\\ s/")"},
      {R"("\b\f\t\n\r\u0001\u001f\u007f")", R"("\b\f\t\n\r\u0001\u001f\u007f")",
       "\"\\b\\f\\t\\n\\r\\u0001\\u001f\x7f\""},
      // non-ASCII: four lower-case hex digits in display, raw UTF-8 in compact
      {"\"caf\xC3\xA9 \xE2\x82\xAC\"", R"("caf\u00e9 \u20ac")", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      {"\"\xF0\x9F\x98\x80\"", R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      // keys take the same string forms as values
      {"{\"k\xC3\xA9\\n\": \"v\"}", R"({"k\u00e9\n": "v"})", "{\"k\xC3\xA9\\n\":\"v\"}"},
  };
  for (const auto& c : cases) {
    Json v = parse(c.input);
    EXPECT_EQ(display_json(v), c.display) << c.input;
    EXPECT_EQ(compact_json(v), c.compact) << c.input;
  }
}

TEST(JsonDisplay, NumbersMatchTheWriter) {
  const double doubles[] = {0.0,     -0.0,   1.0,     -2.5,    0.1,       1.0 / 3.0,
                            1e15,    1e16,   1e-4,    1e-5,    123456.789, 5e-324,
                            1.7976931348623157e308,   std::nan(""), std::numeric_limits<double>::infinity()};
  for (double d : doubles) {
    Json v = d;
    EXPECT_EQ(display_json(v), v.dump()) << d;
    EXPECT_EQ(compact_json(v), v.dump()) << d;
  }
  const Json integers[] = {Json(0), Json(std::numeric_limits<std::int64_t>::min()),
                           Json(std::numeric_limits<std::int64_t>::max()),
                           Json(std::numeric_limits<std::uint64_t>::max())};
  for (const Json& v : integers) EXPECT_EQ(display_json(v), v.dump());
  EXPECT_EQ(display_json(Json(std::nan(""))), "null");
}

// Strings built in code (not parsed) may hold bytes that are not UTF-8: neither form may throw,
// and the result must still be valid JSON.
TEST(JsonDisplay, InvalidUtf8DoesNotThrow) {
  Json v = Json::object();
  v["bad\xFF"] = std::string("a\xC3(b\xF0\x9F", 6);
  std::string compact, display;
  ASSERT_NO_THROW(compact = compact_json(v));
  ASSERT_NO_THROW(display = display_json(v));
  EXPECT_EQ(compact, v.dump(-1, ' ', false, Json::error_handler_t::replace));
  EXPECT_FALSE(Json::parse(compact, nullptr, false).is_discarded());
  EXPECT_EQ(display, R"({"bad\ufffd": "a\ufffd(b\ufffd\ufffd"})");
}

TEST(JsonDisplay, DeepNestingIsWrittenWhole) {
  const int depth = 10000;
  std::string arrays = std::string(depth, '[') + "1" + std::string(depth, ']');
  std::string objects;
  for (int i = 0; i < depth; ++i) objects += R"({"k":[)";
  objects += "null";
  for (int i = 0; i < depth; ++i) objects += "]}";
  Json deep_arrays = parse(arrays);
  Json deep_objects = parse(objects);

  EXPECT_EQ(compact_json(deep_arrays), arrays);
  EXPECT_EQ(display_json(deep_arrays), arrays);
  EXPECT_EQ(compact_json(deep_objects), objects);
  std::string expected;
  for (int i = 0; i < depth; ++i) expected += R"({"k": [)";
  expected += "null";
  for (int i = 0; i < depth; ++i) expected += "]}";
  EXPECT_EQ(display_json(deep_objects), expected);
}

}  // namespace
}  // namespace tavrin
