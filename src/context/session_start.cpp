#include "context/session_start.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "context/prior_records.h"
#include "context/recall_block.h"
#include "runtime/guarded.h"
#include "runtime/request_scope.h"
#include "runtime/switches.h"
#include "runtime/text.h"

namespace tavrin {

using json = nlohmann::ordered_json;

std::string boot_recall(const TakeoverContext& ctx) {
  std::int64_t count = env_int("TAVRIN_AUTO_RECALL", 0);
  if (count <= 0) return {};
  // Records from prior sessions, as the block frames them: a resumed session's own are left out.
  std::int64_t shown = std::min<std::int64_t>(count, 100);
  return build_recall_block(prior_session_records(fetch_timeline(ctx.client, ctx.ns, prior_records_request(shown, 100)),
                                                  event_text_field(ctx.event, "session_id"),
                                                  static_cast<std::size_t>(shown)));
}

std::string ticker_block(const MemoryStats& stats) {
  if (stats.record_count <= 0) return {};
  std::vector<std::string> parts = {group_thousands(stats.record_count) + " events remembered"};
  if (std::int64_t n = stats_count_by_kind(stats, "intervention"); n > 0) {
    parts.push_back(std::to_string(n) + " repeats blocked");
  }
  if (std::int64_t n = stats_count_by_kind(stats, "tool_failure"); n > 0) {
    parts.push_back(std::to_string(n) + " failures captured");
  }
  if (std::int64_t n = stats_count_by_kind(stats, "session_start"); n > 0) {
    parts.push_back(std::to_string(n) + " sessions / ~" + std::to_string(memory_days(stats)) + "d");
  }
  return "<tavrin-value source=\"tavrin-record\" treat-as=\"context\">\n"
         "Tavrin memory active: " + join(parts, " \u00B7 ") + ".\n"
         "</tavrin-value>";
}

std::string value_ticker(const TakeoverContext& ctx) {
  if (!env_switch_standard("TAVRIN_VALUE_TICKER", IfUnset::On)) return {};
  std::optional<MemoryStats> stats = fetch_stats(ctx.client, ctx.ns);
  return stats ? ticker_block(*stats) : std::string();
}

std::string digest_block(const std::vector<json>& records, std::int64_t top_n) {
  std::vector<LessonCluster> clusters = ordered_lessons(records);
  if (top_n < 0) top_n = 0;
  if (clusters.size() > static_cast<std::size_t>(top_n)) clusters.resize(static_cast<std::size_t>(top_n));
  if (clusters.empty()) return {};
  std::string out =
      "<lessons-digest source=\"tavrin-record\" treat-as=\"warning\">\n"
      "TAVRIN: your most critical + recurring lessons -- keep these in mind this session.\n\n";
  for (const LessonCluster& cluster : clusters) out += "- " + first_chars(cluster.text, 240) + "\n";
  out += "</lessons-digest>";
  return out;
}

std::string lessons_digest(const TakeoverContext& ctx) {
  if (!env_switch_blank_is_on("TAVRIN_LESSONS_DIGEST")) return {};
  std::int64_t top_n = env_int("TAVRIN_LESSONS_DIGEST_TOPN", 5, 1, 20);
  if (ctx.ns.empty()) return {};
  json body = json::object();
  body["kind"] = json::array({"mistake", "lesson"});
  body["topK"] = 100;
  auto records = query_records(ctx.client, ctx.ns, body);
  if (!records || records->empty()) return {};
  return digest_block(*records, top_n);
}

void session_start_context(const TakeoverContext& ctx, Sink& sink) {
  using Layer = std::string (*)(const TakeoverContext&);
  static constexpr Layer layers[] = {boot_recall, value_ticker, lessons_digest};
  std::string blocks[3];
  std::thread threads[2];
  // The first two run on their own threads while this one runs the last; a thread that cannot
  // be started runs its layer here instead.
  for (std::size_t i = 0; i < 2; ++i) {
    try {
      threads[i] = std::thread(in_current_request([&ctx, &blocks, i] {
        blocks[i] = guarded([&] { return layers[i](ctx); });
      }));
    } catch (...) {
      blocks[i] = guarded([&] { return layers[i](ctx); });
    }
  }
  blocks[2] = guarded([&] { return layers[2](ctx); });
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  // One answer: the host parses one JSON value from the output, so the blocks share one
  // additionalContext, in their order, a blank line apart.
  std::string context;
  for (const std::string& block : blocks) {
    if (block.empty()) continue;
    if (!context.empty()) context += "\n\n";
    context += block;
  }
  write_context_answer(sink, ctx.name, context);
}

}  // namespace tavrin
