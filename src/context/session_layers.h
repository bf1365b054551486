#pragma once
// The context layers of the takeover. Each returns the text of its block, empty for nothing to
// say; the takeover reads their switches and emits what they return.
#include <cstdint>
#include <string>

#include "context/takeover.h"

namespace tavrin {

std::string boot_recall(const TakeoverContext& ctx, std::int64_t count);      // SessionStart
std::string value_ticker(const TakeoverContext& ctx);                         // SessionStart
std::string lessons_digest(const TakeoverContext& ctx);                       // SessionStart
std::string per_turn_recall(const TakeoverContext& ctx, std::int64_t hits);   // UserPromptSubmit
std::string auto_extract(const TakeoverContext& ctx);                         // after a records ingest

// Follow-ups of a successful tool use, given the tool_call record's text.
void no_progress_update(const TakeoverContext& ctx, const std::string& record_text);
void auto_fix_capture(const TakeoverContext& ctx, const std::string& record_text);

}  // namespace tavrin
