#pragma once
// Solution recall: prior solutions and corroborated fixes for a planned tool call.
#include <string>
#include <string_view>
#include <vector>

#include "memory/client.h"
#include "recall/recall_types.h"

namespace tavrin {

std::vector<SolutionEntry> solution_recall(const MemoryClient& client, const std::string& ns,
                                           const std::string& action, double threshold);

// The pre-action-solution block for the planned action and the recalled entries; empty for none.
std::string build_solution_block(std::string_view action, const std::vector<SolutionEntry>& entries);

}  // namespace tavrin
