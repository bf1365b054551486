#include "guard/pre_action.h"

namespace tavrin {

// The pre-action pipeline is not built yet: it declines every event, so that the run goes on to
// the daemon fallback.
std::optional<std::string> run_pre_action(const HookEvent&) { return std::nullopt; }

}  // namespace tavrin
