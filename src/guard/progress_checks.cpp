// The forecast and no-progress checks are not built yet: they add nothing.
#include "guard/progress_checks.h"

namespace tavrin {

void reliability_forecast_check(const FailureSummary&, std::string_view, const MemoryClient&, std::string_view,
                                std::vector<std::string>&) {}

void no_progress_check(const HookEvent&, std::string_view, const MemoryClient&, std::string_view,
                       std::vector<std::string>&) {}

}  // namespace tavrin
