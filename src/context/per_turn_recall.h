#pragma once
// Per-turn recall: the records most relevant to each user prompt, as a recalled-context block.
#include <string>

#include "context/takeover.h"

namespace tavrin {

// Reads TAVRIN_PER_TURN_RECALL (the hit count; off unless above 0); the block, or empty.
std::string per_turn_recall(const TakeoverContext& ctx);

}  // namespace tavrin
