#pragma once
// Sub-agent capture: the host sends no result event for a sub-agent's tool calls, so the planned
// call is recorded as soon as it is announced, with its result marked as not captured.
#include <optional>
#include <string_view>

#include "capture/record.h"
#include "runtime/event.h"

namespace tavrin {

// The record of a sub-agent's planned tool call; nothing unless the event is a "PreToolUse" that
// carries a non-empty string `agent_id`.
std::optional<MemoryRecord> subagent_call_record(const HookEvent& event);

// Records the planned tool call of a sub-agent into the recording namespace. Writes nothing to
// standard output and contains every failure of its own.
void subagent_capture(std::string_view event_text);

}  // namespace tavrin
