#pragma once
#include <string_view>

namespace tavrin {

// Records the planned tool calls of sub-agents, for which the host sends no result event.
// Contains every failure of its own.
void subagent_capture(std::string_view event_text);

}  // namespace tavrin
