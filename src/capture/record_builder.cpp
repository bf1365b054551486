#include "capture/json_display.h"
#include "capture/record.h"
#include "capture/redact.h"
#include "capture/summarize.h"
#include "capture/transcript.h"
#include "runtime/text.h"

namespace tavrin {

using json = nlohmann::ordered_json;

namespace {

constexpr std::string_view memory_tool_prefix = "mcp__tavrin__memory_";

// Redacted first, then cut: a secret must not survive by straddling the cut.
std::string redact_cut(std::string_view text, std::size_t n) { return truncate_chars(redact(text), n); }

// Display JSON of a value whose strings are redacted one by one first. In display JSON a line
// break is the two characters "\n", so a secret at the start of a line follows the letter n
// and has no word boundary in front of it any more. The caller still redacts the whole text,
// where a member name and its value meet ("password": "...").
std::string redacted_display_json(const json& value) { return display_json(redact_json(value)); }

// Empty for null, false, zero and empty containers; a string as it is; display JSON otherwise.
std::string display_text(const json& value) {
  if (value.is_null() || (value.is_boolean() && !value.get<bool>())) return {};
  if (value.is_number() && value == 0) return {};
  if ((value.is_array() || value.is_object()) && value.empty()) return {};
  if (value.is_string()) return value.get<std::string>();
  return redacted_display_json(value);
}

std::string response_text(const HookEvent& event) {
  if (!event.is_object() || !event.contains("tool_response")) return {};
  const json& response = event["tool_response"];
  return response.is_string() ? response.get<std::string>() : redacted_display_json(response);
}

MemoryRecord tool_record(const HookEvent& event, const std::string& name, const std::string& tool) {
  const json& input = event_object_field(event, "tool_input");
  std::string summary = summarize_tool_action(tool, input);
  MemoryRecord record;
  record.tags.push_back("tool:" + tool);
  if (name == "PostToolUse") {
    record.kind = "tool_call";
    record.text = "TOOL: " + tool + "\nINPUT: " + summary + "\nRESULT: " + redact_cut(response_text(event), 1200);
    record.meta["tool"] = tool;
    record.meta["success"] = true;
    return record;
  }
  std::string error = display_text(event_raw_field(event, "error"));
  record.kind = "tool_failure";
  record.text = "TOOL FAILED: " + tool + "\nINPUT: " + summary + "\nERROR: " + redact_cut(error, 600) +
                "\nRESPONSE: " + redact_cut(display_text(event_raw_field(event, "tool_response")), 600);
  record.tags.push_back("failure");
  record.meta["tool"] = tool;
  record.meta["success"] = false;
  record.meta["error"] = redact_cut(error, 240);
  return record;
}

MemoryRecord stop_record(const HookEvent& event, const std::string& session) {
  AssistantTurn turn = read_assistant_turn(event_text_field(event, "transcript_path"));
  MemoryRecord record;
  if (turn.text.empty()) {
    record.kind = "session_end";
    record.text = "ASSISTANT TURN END (session=" + session + "; no transcript text)";
    return record;
  }
  record.kind = "assistant_turn";
  record.text = "ASSISTANT: " + redact_cut(turn.text, 3000);
  for (auto it = turn.meta.begin(); it != turn.meta.end(); ++it) record.meta[it.key()] = *it;
  return record;
}

// The host's name for a field first, then the name earlier events used: both are seen in the wild.
std::string text_field_either(const HookEvent& event, std::string_view host_name, std::string_view earlier_name,
                              std::string_view fallback) {
  return event_text_field(event, host_name, event_text_field(event, earlier_name, fallback));
}

const json& raw_field_either(const HookEvent& event, std::string_view host_name, std::string_view earlier_name) {
  const json& value = event_raw_field(event, host_name);
  return value.is_null() ? event_raw_field(event, earlier_name) : value;
}

}  // namespace

std::string cwd_tag_value(std::string_view cwd) {
  std::size_t end = cwd.find_last_not_of("/\\");
  if (end == std::string_view::npos) return "root";
  std::string_view trimmed = cwd.substr(0, end + 1);
  std::size_t start = trimmed.find_last_of("/\\");
  std::string_view last = start == std::string_view::npos ? trimmed : trimmed.substr(start + 1);
  return std::string(last);
}

std::optional<MemoryRecord> build_record(const HookEvent& event) {
  std::string name = event_text_field(event, "hook_event_name", "unknown");
  std::string session = event_text_field(event, "session_id");
  std::string cwd = event_text_field(event, "cwd");

  MemoryRecord record;
  if (name == "UserPromptSubmit") {
    record.kind = "user_prompt";
    record.text = "USER PROMPT: " + redact_cut(event_text_field(event, "prompt"), 1500);
  } else if (name == "PostToolUse" || name == "PostToolUseFailure") {
    std::string tool = event_text_field(event, "tool_name");
    if (tool.starts_with(memory_tool_prefix)) return std::nullopt;  // the agent's own memory calls
    record = tool_record(event, name, tool);
  } else if (name == "Stop") {
    record = stop_record(event, session);
  } else if (name == "SessionStart") {
    record.kind = "session_start";
    record.text = "SESSION START source=" + event_text_field(event, "source", "unknown") +
                  " model=" + event_text_field(event, "model", "?") + " cwd=" + cwd;
    record.meta["source"] = event_raw_field(event, "source");
    record.meta["model"] = event_raw_field(event, "model");
  } else if (name == "SessionEnd") {
    record.kind = "session_end";
    record.text = "SESSION END reason=" + text_field_either(event, "reason", "end_reason", "unknown");
    record.meta["end_reason"] = raw_field_either(event, "reason", "end_reason");
  } else if (name == "SubagentStart" || name == "SubagentStop") {
    std::string type = event_text_field(event, "agent_type", "?");
    if (name == "SubagentStart") {
      record.kind = "subagent_start";
      record.text = "SUBAGENT START type=" + type + " prompt=" + redact_cut(event_text_field(event, "prompt"), 300);
    } else {
      record.kind = "subagent_stop";
      record.text = "SUBAGENT STOP type=" + type;
    }
    record.tags.push_back("agent:" + type);
    record.meta["agent_type"] = type;
    record.meta["agent_id"] = event_raw_field(event, "agent_id");
  } else if (name == "TaskCreated") {
    // A title is free text the agent wrote, as the description is.
    std::string title = redact(text_field_either(event, "task_subject", "task_title", ""));
    record.kind = "task_created";
    record.text = "TASK CREATED: " + title + ": " + redact_cut(event_text_field(event, "task_description"), 600);
    record.meta["task_id"] = event_raw_field(event, "task_id");
    record.meta["task_title"] = title;
  } else if (name == "TaskCompleted") {
    record.kind = "task_completed";
    record.text = "TASK COMPLETED: " + redact(text_field_either(event, "task_subject", "task_title", ""));
    record.meta["task_id"] = event_raw_field(event, "task_id");
  } else {
    return std::nullopt;
  }

  // The common part leads: base tags before the event's own, base metadata before its members.
  std::vector<std::string> tags{"claude-code"};
  if (!session.empty()) tags.push_back("session:" + first_chars(session, 8));
  if (!cwd.empty()) tags.push_back("cwd:" + cwd_tag_value(cwd));
  tags.insert(tags.end(), record.tags.begin(), record.tags.end());
  record.tags = std::move(tags);

  json meta = json::object();
  meta["event"] = name;
  meta["session_id"] = session;
  meta["cwd"] = cwd;
  if (record.meta.is_object()) {
    for (auto it = record.meta.begin(); it != record.meta.end(); ++it) meta[it.key()] = *it;
  }
  record.meta = std::move(meta);
  return record;
}

}  // namespace tavrin
