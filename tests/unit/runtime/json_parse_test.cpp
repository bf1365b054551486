#include "runtime/json_parse.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The library's own reader is the reference for every valid text: same values, same member
// order, and a repeated key keeps its first place with its last value.
TEST(JsonParse, ReadsAsTheLibraryReaderDoes) {
  std::string many_keys = "{";
  for (int i = 0; i < 300; ++i) many_keys += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  many_keys += R"("k5":"again","k299":{"x":[1]},"k0":null,"new":true})";  // repeats past the scanned size
  const std::string texts[] = {
      R"({"b":1,"a":2,"c":{"z":[1,2.5,"x",null,true,false],"y":{}}})",
      R"({"a":1,"b":2,"a":{"x":3},"c":[1,{"b":1,"b":[2]}]})",
      R"({"":1,"":2})",
      R"([[],{},[[]],{"a":[]}])",
      R"("caf\u00e9 \ud83d\ude00")",
      "-12",
      "18446744073709551615",
      " null ",
      many_keys,
  };
  for (const auto& text : texts) {
    json value = parse_json(text);
    ASSERT_FALSE(value.is_discarded()) << text;
    EXPECT_EQ(value.dump(), json::parse(text).dump()) << text;
  }
}

TEST(JsonParse, RejectsWhatIsNotJson) {
  for (const std::string text : {"", "{", "{\"a\":}", "[1,]", "{} {}", "\"\xFF\"", "nul", "{\"a\" 1}", "1e400"}) {
    JsonError error;
    EXPECT_TRUE(parse_json(text, &error).is_discarded()) << text;
    EXPECT_FALSE(error.too_deep) << text;
    EXPECT_NE(error.message, "") << text;
  }
}

TEST(JsonParse, BoundsTheDepth) {
  EXPECT_EQ(parse_json(nested(max_json_depth)).dump(), nested(max_json_depth));
  std::string objects;
  for (std::size_t i = 0; i < max_json_depth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(max_json_depth, '}');
  EXPECT_FALSE(parse_json(objects).is_discarded());

  for (const std::string& text : {nested(max_json_depth + 1), nested(100'000), "{\"a\":" + objects + "}",
                                  std::string(1'000'000, '[')}) {
    JsonError error;
    EXPECT_TRUE(parse_json(text, &error).is_discarded());
    EXPECT_TRUE(error.too_deep);
    EXPECT_EQ(error.message, "JSON nests deeper than 64 levels");
  }
  // A text broken before it gets too deep is simply not JSON.
  JsonError error;
  EXPECT_TRUE(parse_json("[[1,]" + nested(100), &error).is_discarded());
  EXPECT_FALSE(error.too_deep);
}

}  // namespace
}  // namespace tavrin
