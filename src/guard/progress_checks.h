#pragma once
// The reliability forecast and the no-progress check of the pre-action pipeline.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guard/failure_history.h"
#include "memory/client.h"
#include "runtime/event.h"

namespace tavrin {

void reliability_forecast_check(const FailureSummary& summary, std::string_view session_id,
                                const MemoryClient& client, std::string_view ns, std::vector<std::string>& blocks);

void no_progress_check(const HookEvent& event, std::string_view action, const MemoryClient& client,
                       std::string_view ns, std::vector<std::string>& blocks);

}  // namespace tavrin
