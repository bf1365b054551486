#pragma once
// Solution recall: what worked before a similar planned tool call. Solution-like records of the
// agent's namespace (and optionally other agents'), fixes merged across sessions when they name
// the same resolution, ranked, at most two.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include "memory/client.h"
#include "recall/recall_types.h"

namespace tavrin {

// Best first, at most two; empty when nothing qualified or anything failed. Served from the
// recall cache for 20 seconds.
std::vector<SolutionEntry> solution_recall(const MemoryClient& client, const std::string& ns,
                                           const std::string& action, double threshold);
// Its two halves: what it would answer from the recall cache (nothing when it would ask the
// service), and the service asked, the answer kept in the cache.
std::optional<std::vector<SolutionEntry>> cached_solutions(const std::string& ns, const std::string& action,
                                                           double threshold);
std::vector<SolutionEntry> ask_for_solutions(const MemoryClient& client, const std::string& ns,
                                             const std::string& action, double threshold);

// The pre-action-solution block for the planned action and the first two entries.
std::string build_solution_block(std::string_view action, const std::vector<SolutionEntry>& entries);

// A TAVRIN_CROSS_AGENT_NAMESPACES value: trimmed pieces, empty ones and repeats dropped.
std::vector<std::string> cross_agent_namespaces(std::string_view setting);

// "fix::{normalised resolution}" for a fix, so that fixes naming the same resolution merge;
// "uniq::{kind}::{index}" for every other kind, which never merges.
std::string corroboration_key(std::string_view kind, std::string_view text, std::size_t index);

// TAVRIN_CROSS_AGENT_REPLAY_GATE: only auto-captured fixes may be offered for replay.
enum class ReplayGate { Off, On };
// TAVRIN_FIX_CORROBORATION: merge and rank fixes, or keep the service's order.
enum class FixCorroboration { Off, On };

// The pure part of a run: candidates from the service's records (solution kinds at or above the
// threshold), the replay gate, corroboration and ranking, the first two entries.
std::vector<SolutionEntry> rank_solutions(const std::vector<nlohmann::ordered_json>& records, double threshold,
                                          ReplayGate gate, FixCorroboration corroboration);

}  // namespace tavrin
