#include "runtime/answer.h"

#include <unistd.h>

#include "runtime/fd_io.h"
#include "runtime/json_text.h"
#include "runtime/process_state.h"

namespace tavrin {

void write_context_answer(Sink& sink, std::string_view event_name, std::string_view context) {
  if (context.empty()) return;
  sink += R"({"hookSpecificOutput": {"hookEventName": ")";
  sink += event_name;
  sink += R"(", "additionalContext": )";
  append_json_string_ascii(sink, context);
  sink += "}}";
}

std::optional<std::string> format_pretool_answer(std::string_view context) {
  std::optional<std::string> reason = pending_deny();
  if (!reason && context.empty()) return std::nullopt;
  std::string out = R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "additionalContext": )";
  append_json_string_ascii(out, context);
  if (reason) {
    out += R"(, "permissionDecision": "deny", "permissionDecisionReason": )";
    append_json_string_ascii(out, *reason);
  }
  out += "}}";
  return out;
}

void write_pretool_answer(Sink& sink, std::string_view context) {
  if (auto answer = format_pretool_answer(context)) sink += *answer;
}

void flush_to_stdout(const Sink& sink) { write_all_fd(STDOUT_FILENO, sink); }

}  // namespace tavrin
