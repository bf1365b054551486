#include "guard/pre_action.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "guard/destructive.h"
#include "guard/failure_history.h"
#include "guard/intervention.h"
#include "guard/layer_channel.h"
#include "guard/planned_action.h"
#include "guard/progress_checks.h"
#include "guard/resource_claims.h"
#include "guard/session_files.h"
#include "recall/mistake_recall.h"
#include "recall/solution_recall.h"
#include "runtime/debug_log.h"
#include "runtime/process_state.h"
#include "runtime/switches.h"
#include "runtime/text.h"

namespace tavrin {

namespace {

using Clock = std::chrono::steady_clock;

// The longest deadline honoured: larger settings would overflow the clock arithmetic.
constexpr std::int64_t longest_deadline_ms = 24LL * 3600 * 1000;

std::string mistake_block(std::string_view action, const std::vector<RecallHit>& hits, std::int64_t top_k) {
  std::vector<std::string> lines = {
      R"(<pre-action-recall source="tavrin-record" treat-as="warning">)",
      "TAVRIN: prior MISTAKE(S) relevant to this action.  Review before proceeding.",
      "",
      "Planned action: " + first_chars(action, 200),
      "",
  };
  for (std::size_t i = 0; i < hits.size() && static_cast<std::int64_t>(i) < top_k; ++i) {
    lines.push_back("- (cos " + format_score(hits[i].score) + ") " + first_chars(hits[i].text, 300));
  }
  lines.emplace_back("</pre-action-recall>");
  return join(lines, "\n");
}

}  // namespace

std::optional<std::string> run_pre_action(const HookEvent& event) {
  // 1. Gate.
  if (event_text_field(event, "hook_event_name") != "PreToolUse") return std::nullopt;
  std::optional<MemoryClient> connection = memory_client_from_env();
  if (!connection) return std::nullopt;
  const MemoryClient client = std::move(*connection);
  const std::string ns = lookup_namespace();
  const std::string session = event_text_field(event, "session_id");
  const std::string tool = event_text_field(event, "tool_name");

  // 2. Planned-action text, once for every layer and check.
  const std::string action = planned_action_text(tool, event_object_field(event, "tool_input"));

  // 3. Settings.
  const std::int64_t deadline_ms = std::min(env_int("TAVRIN_PRE_ACTION_DEADLINE_MS", 1500, 200), longest_deadline_ms);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(deadline_ms);
  const std::int64_t top_k = env_int("TAVRIN_PRE_ACTION_TOPK", 3);
  const double threshold = env_float("TAVRIN_PRE_ACTION_THRESHOLD", 0.3);
  const bool action_blank = trim(action).empty();
  const bool recall_on = env_switch("TAVRIN_PRE_ACTION_RECALL", false) && !action_blank;
  const bool solution_on = env_switch("TAVRIN_PRE_ACTION_SOLUTION", true) && !action_blank;
  const double solution_threshold = env_float("TAVRIN_PRE_ACTION_SOLUTION_THRESHOLD", 0.45);
  const std::optional<ClaimInputs> claim = claim_eligibility(event, ns);

  // 4. Fan-out: each layer gets its own copies of its inputs.
  auto channel = std::make_shared<ChannelState>();
  int started = 0;
  if (recall_on) {
    started += start_layer<MistakesResult>(channel, [client, ns, action, top_k, threshold] {
      return MistakesResult{mistake_recall(client, ns, action, top_k, threshold)};
    });
  }
  started += start_layer<FailureSummary>(channel, [client, ns] { return failure_summary(client, ns); });
  if (solution_on) {
    started += start_layer<SolutionsResult>(channel, [client, ns, action, solution_threshold] {
      return SolutionsResult{solution_recall(client, ns, action, solution_threshold)};
    });
  }
  if (claim) {
    started += start_layer<ResourceClaimResult>(channel, [client, inputs = *claim] {
      return ResourceClaimResult{resource_claim_layer(client, inputs)};
    });
  }

  // 5. Collection until every started layer reported, the deadline passed, or the senders are gone.
  Collection collection = collect_layers(*channel, started, deadline);
  const LayerSlots& slots = collection.slots;
  const int received = collection.received;

  // 6. Deadline trip: the late tail is trimmed and the run fails open.
  if (!collection.complete) {
    debug_log("pre-action fan-out hit deadline: " + std::to_string(received) + "/" + std::to_string(started) +
              " layers in " + std::to_string(deadline_ms) + "ms");
    if (session_latch(session, "deadline_trip", "pre_action_deadline")) {
      std::string text = "pre-action fan-out exceeded " + std::to_string(deadline_ms) + "ms deadline (" +
                         std::to_string(received) + "/" + std::to_string(started) +
                         " layers); tail trimmed (fail-open)";
      try {
        std::thread([client, ns, text] {
          try {
            record_intervention(client, ns, "pre_action_deadline", text);
          } catch (...) {
          }
        }).detach();
      } catch (...) {
      }
    }
  }

  // 7. Checks, in their fixed order; each appends at most one block.
  std::vector<std::string> blocks;
  const std::vector<RecallHit> no_hits;
  const std::vector<RecallHit>& mistakes = slots.mistakes ? *slots.mistakes : no_hits;
  if (!mistakes.empty()) {
    bool dedup = env_switch_default_on("TAVRIN_RECALL_DEDUP") && !session.empty();
    std::vector<RecallHit> shown = dedup ? filter_shown_mistakes(session, mistakes) : mistakes;
    if (!shown.empty()) blocks.push_back(mistake_block(action, shown, top_k));
  }
  // Enforcement works on every recalled mistake: one shown earlier in the session still denies.
  enforce_destructive(action, mistakes, client, ns);
  bool loop_block = recall_on && loop_break_check(action, tool, slots.summary, client, ns, blocks);
  if (slots.solutions && !slots.solutions->empty()) {
    if (std::string block = build_solution_block(action, *slots.solutions); !block.empty()) blocks.push_back(block);
  }
  forecast_check(slots.summary, loop_block, session, client, ns, blocks);
  if (slots.summary) stall_break_check(slots.summary, client, ns, blocks);
  no_progress_check(tool, event_object_field(event, "tool_input"), action, client, ns, blocks);
  if (slots.resource_claim && *slots.resource_claim) blocks.push_back(**slots.resource_claim);

  // 8. Answer.
  if (!blocks.empty()) return join(blocks, "\n\n");
  if (network_error()) {
    debug_log("recall path hit a network error + produced nothing -> daemon fallback");
    return std::nullopt;
  }
  return std::string();
}

}  // namespace tavrin
