#include "context/per_turn_recall.h"

#include <nlohmann/json.hpp>

#include "capture/redact.h"
#include "context/recall_block.h"
#include "memory/agent_recall.h"
#include "runtime/debug_log.h"
#include "runtime/switches.h"

namespace tavrin {

std::string per_turn_recall(const TakeoverContext& ctx) {
  std::string prompt = event_text_field(ctx.event, "prompt");
  std::int64_t hits = env_int("TAVRIN_PER_TURN_RECALL", 0);
  bool recall = hits > 0;
  // No threshold, no de-duplication against earlier turns and no cache: every prompt asks afresh.
  // The prompt leaves the machine as a query, so it is redacted like the prompt's record.
  std::string block = recall ? build_recall_block(agent_recall(ctx.client, ctx.ns, redact(prompt), hits)) : std::string();
  debug_log(std::string("UserPromptSubmit takeover: recall=") + (recall ? "true" : "false") + " -> " +
            (block.empty() ? "0" : "1") + " block(s)");
  return block;
}

}  // namespace tavrin
