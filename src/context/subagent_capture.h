#pragma once
// Sub-agent capture: the host sends no result event for a sub-agent's tool calls, so the planned
// call is recorded as soon as it is announced, with its result marked as not captured.
#include <optional>
#include <string_view>

#include "capture/record.h"
#include "runtime/event.h"

namespace tavrin {

// Whether the event is a sub-agent's planned tool call: a "PreToolUse" that carries a non-empty
// string `agent_id`.
bool is_subagent_call(const HookEvent& event);

// The record of a sub-agent's planned tool call; nothing for any other event.
std::optional<MemoryRecord> subagent_call_record(const HookEvent& event);

// Records the planned tool call of a sub-agent into the recording namespace. Writes nothing to
// standard output and contains every failure of its own.
void subagent_capture(std::string_view event_text);
// The same for an event already parsed.
void subagent_capture_event(const HookEvent& event);

}  // namespace tavrin
