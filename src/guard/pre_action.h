#pragma once
#include <optional>
#include <string>

#include "runtime/event.h"

namespace tavrin {

// Answers a planned tool use: the context text (possibly empty), or nothing when the pipeline
// declines the event.
std::optional<std::string> run_pre_action(const HookEvent& event);

}  // namespace tavrin
