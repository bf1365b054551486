#include "runtime/answer.h"

#include <gtest/gtest.h>

#include "runtime/process_state.h"

namespace tavrin {
namespace {

struct AnswerTest : ::testing::Test {
  void SetUp() override { clear_pending_deny(); }
  void TearDown() override { clear_pending_deny(); }
};

TEST_F(AnswerTest, ContextAnswerForm) {
  Sink sink;
  write_context_answer(sink, "UserPromptSubmit", "");
  EXPECT_EQ(sink, "");
  write_context_answer(sink, "UserPromptSubmit", "a\n\tb \xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(sink, R"({"hookSpecificOutput": {"hookEventName": "UserPromptSubmit", "additionalContext": "a\n\tb \u00e9 \ud83d\ude00"}})");
}

TEST_F(AnswerTest, TwoContextAnswersFollowEachOtherOnOneLine) {
  Sink sink;
  write_context_answer(sink, "SessionStart", "one");
  write_context_answer(sink, "SessionStart", "two");
  EXPECT_EQ(sink,
            R"({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": "one"}})"
            R"({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": "two"}})");
}

TEST_F(AnswerTest, PreToolUseVariants) {
  EXPECT_FALSE(format_pretool_answer(""));
  EXPECT_EQ(*format_pretool_answer("ctx"),
            R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "additionalContext": "ctx"}})");
  set_pending_deny("failed \"5\" times");
  EXPECT_EQ(*format_pretool_answer(""),
            R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "additionalContext": "", )"
            R"("permissionDecision": "deny", "permissionDecisionReason": "failed \"5\" times"}})");
  // Reading the reason does not clear it.
  EXPECT_TRUE(pending_deny());
  Sink sink;
  write_pretool_answer(sink, "ctx");
  EXPECT_EQ(sink,
            R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "additionalContext": "ctx", )"
            R"("permissionDecision": "deny", "permissionDecisionReason": "failed \"5\" times"}})");
  clear_pending_deny();
  EXPECT_FALSE(pending_deny());
}

}  // namespace
}  // namespace tavrin
