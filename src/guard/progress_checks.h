#pragma once
// Two warnings of the pre-action pipeline that the failure guards miss: the reliability forecast
// (failures cluster before they form a streak) and no-progress (the same successful action keeps
// returning the identical result). Neither denies.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guard/failure_history.h"
#include "memory/client.h"

namespace tavrin {

// Appends the forecast block once per session when roll5 reaches TAVRIN_RELIABILITY_FORECAST_ROLL5_T
// (0.4 by default) while the streak is at most 5 and loop-break stayed quiet in this run.
void forecast_check(const std::optional<FailureSummary>& summary, bool loop_break_shown,
                    std::string_view session_id, const MemoryClient& client, std::string_view ns,
                    std::vector<std::string>& blocks);

// Appends the no-progress block when the planned call is the action that already returned the
// identical result 3 or more times in a row within 30 minutes.
void no_progress_check(std::string_view tool_name, const nlohmann::ordered_json& tool_input,
                       std::string_view action, const MemoryClient& client, std::string_view ns,
                       std::vector<std::string>& blocks);

// ---- Pure helpers ----------------------------------------------------------------------------

// The forecast threshold from its setting's value: used only when it parses and lies in (0, 1].
double forecast_threshold_of(const std::optional<std::string>& setting);

// roll5 as a whole percentage.
std::int64_t forecast_percent(double roll5);

std::string forecast_block(std::int64_t percent);

// "TOOL: {tool}\nINPUT: {summary}": the action part that the planned call's record will carry.
std::string no_progress_key(std::string_view tool_name, const nlohmann::ordered_json& tool_input);

std::string no_progress_block(std::uint64_t run, std::string_view action);

}  // namespace tavrin
