/*
 * Builds the exact JSON text of a PreToolUse hook answer, escaping both strings with
 * json_string_ascii and adding the deny fields only when a reason is given.
 */
#include "hook_answer.h"

#include "runtime/json_text.h"

namespace tavrin::test {

std::string pretool_answer(const std::string& context, const std::optional<std::string>& deny) {
  std::string out = R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "additionalContext": )" + json_string_ascii(context);
  if (deny) out += R"(, "permissionDecision": "deny", "permissionDecisionReason": )" + json_string_ascii(*deny);
  return out + "}}";
}

}  // namespace tavrin::test
