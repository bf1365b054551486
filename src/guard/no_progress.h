#pragma once
// The no-progress count: how often the same successful action gave the identical result, kept
// per namespace in a small state file, updated after each successful tool use.
#include <string>
#include <string_view>

namespace tavrin {

// After a successful tool use: the recording namespace and the text of the tool_call record.
void no_progress_update(std::string_view ns, const std::string& record_text);

}  // namespace tavrin
