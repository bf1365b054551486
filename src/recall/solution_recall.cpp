// Solution recall is not built yet: it recalls nothing and shows nothing.
#include "recall/solution_recall.h"

namespace tavrin {

std::vector<SolutionEntry> solution_recall(const MemoryClient&, const std::string&, const std::string&, double) {
  return {};
}

std::string build_solution_block(std::string_view, const std::vector<SolutionEntry>&) { return {}; }

}  // namespace tavrin
