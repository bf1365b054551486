#pragma once
// Auto-fix capture: a success that follows a recent failure of the same tool is recorded as a fix,
// which solution recall then offers before the same call.
#include <string>

#include "context/takeover.h"

namespace tavrin {

// After a successful tool use, given the text of the tool_call record just written.
void auto_fix_capture(const TakeoverContext& ctx, const std::string& record_text);

}  // namespace tavrin
