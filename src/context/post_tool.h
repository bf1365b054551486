#pragma once
// The follow-ups of a successful tool use, given the tool_call record's text.
#include <string>

#include "context/takeover.h"

namespace tavrin {

void no_progress_update(const TakeoverContext& ctx, const std::string& record_text);
void auto_fix_capture(const TakeoverContext& ctx, const std::string& record_text);

}  // namespace tavrin
