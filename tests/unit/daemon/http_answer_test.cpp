// One HTTP answer from the answers a command hook prints back to back.
#include "daemon/http_answer.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(MergeAnswers, OneObjectFromSeveralAnswers) {
  struct Case { const char* output; const char* merged; };
  const Case cases[] = {
      {"", ""},
      {"not json", ""},
      {R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":"a"}})",
       R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":"a"}})"},
      // A session start's three answers: the contexts joined in order.
      {R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"one {\"}"}})"
       R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"two"}})"
       R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"three"}})",
       R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"one {\"}\n\ntwo\n\nthree"}})"},
      // A decision is never overwritten by a later answer.
      {R"({"hookSpecificOutput":{"permissionDecision":"deny","permissionDecisionReason":"r1"}})"
       R"({"hookSpecificOutput":{"permissionDecision":"allow","additionalContext":"c"},"systemMessage":"s"})",
       R"({"hookSpecificOutput":{"permissionDecision":"deny","permissionDecisionReason":"r1","additionalContext":"c"},"systemMessage":"s"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_answers(c.output), c.merged) << c.output;
}

}  // namespace
}  // namespace tavrin
