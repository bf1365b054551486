/*
 * Tests that planned_action_text turns a tool name and its JSON input into one line: the tool
 * name, then key=value pairs. Long values are cut to 80 characters and the whole line to 300. The
 * cases cover non-object input, empty values by type, key order, and a cut that follows a
 * multi-byte character.
 */
#include "guard/planned_action.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;

TEST(PlannedAction, Texts) {
  struct Case { std::string tool; std::string input; std::string text; };
  // The Write case cuts 100 characters of content to 80. In the last case the escaped non-ASCII
  // character plus 79 letters make 80, so the cut counts characters, not bytes.
  const Case cases[] = {
      {"Bash", R"({"description":"Show state","command":"git status"})", "Bash command=git status description=Show state"},
      {"Write", R"({"file_path":"/a/b.txt","content":")" + std::string(100, 'c') + R"("})",
       "Write file_path=/a/b.txt content=" + std::string(80, 'c')},
      {"Bash", R"("just a string")", "Bash"},
      {"Bash", "null", "Bash"},
      // Empty by type is skipped; numbers and true are kept as compact JSON.
      {"T", R"({"command":"","url":null,"query":false,"subject":[],"relation":{},"engine":0,"kg":true,"namespace":[1,"x"]})",
       R"(T engine=0 namespace=[1,"x"] kg=true)"},
      // Other keys: non-empty strings only, in byte order of their keys.
      {"Edit", R"({"zeta":"z","Alpha":"A","beta":"","n":5,"file_path":"f","alpha":"a"})", "Edit file_path=f Alpha=A alpha=a zeta=z"},
      {"", R"({"command":"ls"})", " command=ls"},
      {"X", R"({"query":"\u00e9)" + std::string(100, 'q') + R"("})", "X query=\xC3\xA9" + std::string(79, 'q')},
  };
  for (const auto& c : cases) EXPECT_EQ(planned_action_text(c.tool, json::parse(c.input)), c.text) << c.input;
}

TEST(PlannedAction, WholeTextIsCutTo300Characters) {
  json input = json::object();
  // Eight keys with 80-character values give well over 300 characters, so the size check can only
  // pass through the whole-text cut.
  for (char k = 'a'; k <= 'h'; ++k) input[std::string(1, k)] = std::string(80, k);
  std::string text = planned_action_text("Tool", input);
  EXPECT_EQ(text.size(), 300u);
  EXPECT_EQ(text.substr(0, 7), "Tool a=");
}

}  // namespace
}  // namespace tavrin
