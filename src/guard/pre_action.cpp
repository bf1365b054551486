#include "guard/pre_action.h"

#include <chrono>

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

// One run's inputs: the event's fields, the connection and the settings. Read at the start of
// the run, which is their moment of use, and dropped with it.
struct PreActionRun {
  MemoryClient client;
  std::string ns;
  std::string session;
  std::string tool;
  const HookEvent& tool_input;
  std::string action;  // the planned-action text, made once for every layer and check
  std::int64_t deadline_ms;
  Clock::time_point deadline;
  std::int64_t top_k;
  double threshold;
  bool recall_on;
  bool solution_on;
  double solution_threshold;
  std::optional<ClaimInputs> claim;
};

// Settings. Nothing when the event is not a planned tool use or there is no API key.
std::optional<PreActionRun> read_settings(const HookEvent& event) {
  if (event_text_field(event, "hook_event_name") != "PreToolUse") return std::nullopt;
  std::optional<MemoryClient> client = memory_client_from_env();
  if (!client) return std::nullopt;
  std::string ns = lookup_namespace();
  std::string session = event_text_field(event, "session_id");
  std::string tool = event_text_field(event, "tool_name");
  const HookEvent& tool_input = event_object_field(event, "tool_input");
  std::string action = planned_action_text(tool, tool_input);

  const std::int64_t deadline_ms = std::min(env_int("TAVRIN_PRE_ACTION_DEADLINE_MS", 1500, 200), longest_deadline_ms);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(deadline_ms);
  const std::int64_t top_k = env_int("TAVRIN_PRE_ACTION_TOPK", 3);
  const double threshold = env_float("TAVRIN_PRE_ACTION_THRESHOLD", 0.3);
  const bool action_blank = trim(action).empty();
  const bool recall_on = env_switch_standard("TAVRIN_PRE_ACTION_RECALL", IfUnset::Off) && !action_blank;
  const bool solution_on = env_switch_standard("TAVRIN_PRE_ACTION_SOLUTION", IfUnset::On) && !action_blank;
  const double solution_threshold = env_float("TAVRIN_PRE_ACTION_SOLUTION_THRESHOLD", 0.45);
  std::optional<ClaimInputs> claim = claim_eligibility(event, ns);

  return PreActionRun{.client = std::move(*client),
                      .ns = std::move(ns),
                      .session = std::move(session),
                      .tool = std::move(tool),
                      .tool_input = tool_input,
                      .action = std::move(action),
                      .deadline_ms = deadline_ms,
                      .deadline = deadline,
                      .top_k = top_k,
                      .threshold = threshold,
                      .recall_on = recall_on,
                      .solution_on = solution_on,
                      .solution_threshold = solution_threshold,
                      .claim = std::move(claim)};
}

// The deadline passed: the late tail is trimmed and the run fails open. The first trip of a
// session is recorded like every intervention, on a thread of its own.
void report_deadline_trip(const PreActionRun& run, int received, int started) {
  debug_log("pre-action fan-out hit deadline: " + std::to_string(received) + "/" + std::to_string(started) +
            " layers in " + std::to_string(run.deadline_ms) + "ms");
  if (!session_latch(run.session, "deadline_trip", "pre_action_deadline")) return;
  std::string text = "pre-action fan-out exceeded " + std::to_string(run.deadline_ms) + "ms deadline (" +
                     std::to_string(received) + "/" + std::to_string(started) + " layers); tail trimmed (fail-open)";
  record_intervention(run.client, run.ns, "pre_action_deadline", text);
}

// Fan-out: each layer runs on its own thread with its own copies of its inputs; its slot fills
// when its message arrives before the deadline. A layer whose answer waits in a fresh cache file
// is served on this thread instead: on its thread it would only have read that file, and starting
// a thread costs more than the read (a hook run's threads are new ones).
LayerSlots fan_out(const PreActionRun& run) {
  std::optional<FailureSummary> cached_summary = guarded([&] { return cached_failure_summary(run.ns); });
  std::optional<std::vector<SolutionEntry>> cached_solution_entries;
  if (run.solution_on) {
    cached_solution_entries = guarded([&] { return cached_solutions(run.ns, run.action, run.solution_threshold); });
  }
  const int served_here = (cached_summary ? 1 : 0) + (cached_solution_entries ? 1 : 0);

  auto channel = std::make_shared<ChannelState>();
  int started = 0;
  if (run.recall_on) {
    started += start_layer<MistakesResult>(
        channel, [client = run.client, ns = run.ns, action = run.action, top_k = run.top_k, threshold = run.threshold] {
          return MistakesResult{mistake_recall(client, ns, action, top_k, threshold)};
        });
  }
  if (!cached_summary) {
    started += start_layer<FailureSummary>(channel, [client = run.client, ns = run.ns] {
      return fetch_failure_summary(client, ns);
    });
  }
  if (run.solution_on && !cached_solution_entries) {
    started += start_layer<SolutionsResult>(
        channel, [client = run.client, ns = run.ns, action = run.action, threshold = run.solution_threshold] {
          return SolutionsResult{ask_for_solutions(client, ns, action, threshold)};
        });
  }
  if (run.claim) {
    started += start_layer<ResourceClaimResult>(channel, [client = run.client, inputs = *run.claim] {
      return ResourceClaimResult{resource_claim_layer(client, inputs)};
    });
  }
  Collection collection = collect_layers(*channel, started, run.deadline);
  if (!collection.complete) report_deadline_trip(run, collection.received + served_here, started + served_here);
  LayerSlots slots = std::move(collection.slots);
  if (cached_summary) slots.summary = *cached_summary;
  if (cached_solution_entries) slots.solutions = std::move(*cached_solution_entries);
  return slots;
}

// Checks, in their fixed order; each appends at most one block.
std::vector<std::string> run_checks(const PreActionRun& run, const LayerSlots& slots) {
  std::vector<std::string> blocks;
  const std::vector<RecallHit> no_hits;
  const std::vector<RecallHit>& mistakes = slots.mistakes ? *slots.mistakes : no_hits;
  if (!mistakes.empty()) {
    bool dedup = env_switch_blank_is_on("TAVRIN_RECALL_DEDUP") && !run.session.empty();
    std::vector<RecallHit> shown = dedup ? filter_shown_mistakes(run.session, mistakes) : mistakes;
    if (!shown.empty()) blocks.push_back(build_mistake_block(run.action, shown, run.top_k));
  }
  // Enforcement works on every recalled mistake: one shown earlier in the session still denies.
  enforce_destructive(run.action, mistakes, run.client, run.ns);
  bool loop_block =
      run.recall_on && loop_break_check(run.action, run.tool, slots.summary, run.client, run.ns, blocks);
  if (slots.solutions && !slots.solutions->empty()) {
    if (std::string block = build_solution_block(run.action, *slots.solutions); !block.empty()) {
      blocks.push_back(block);
    }
  }
  forecast_check(slots.summary, loop_block, run.session, run.client, run.ns, blocks);
  if (slots.summary) stall_break_check(slots.summary, run.client, run.ns, blocks);
  no_progress_check(run.tool, run.tool_input, run.action, run.client, run.ns, blocks);
  if (slots.resource_claim && *slots.resource_claim) blocks.push_back(**slots.resource_claim);
  return blocks;
}

// The answer: the blocks; nothing when a network error left nothing to say, so that the caller
// hands the event on; else the empty text.
std::optional<std::string> answer(const std::vector<std::string>& blocks) {
  if (!blocks.empty()) return join(blocks, "\n\n");
  if (network_error()) {
    debug_log("recall path hit a network error + produced nothing -> daemon fallback");
    return std::nullopt;
  }
  return std::string();
}

}  // namespace

std::optional<std::string> run_pre_action(const HookEvent& event) {
  std::optional<PreActionRun> run = read_settings(event);
  if (!run) return std::nullopt;
  const LayerSlots slots = fan_out(*run);
  std::vector<std::string> blocks = run_checks(*run, slots);
  // The intervention writes run side by side; the answer waits for them (their failures count as
  // network errors) at most one write's limit, so a run ends within its deadline plus that limit.
  wait_for_interventions(Clock::now() + intervention_write_limit);
  return answer(blocks);
}

}  // namespace tavrin
