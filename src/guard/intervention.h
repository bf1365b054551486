#pragma once
// Every warning or denial of the pre-action guard leaves one "intervention" record, so that its
// effect can be counted. Fire-and-forget: it never changes the answer.
#include <chrono>
#include <string_view>

#include "memory/client.h"

namespace tavrin {

// The longest one intervention write can take: the whole-request limit of the HTTP client.
inline constexpr std::chrono::milliseconds intervention_write_limit{3000};

// Starts the write on a thread of its own and returns at once, so that the writes of one run go
// out side by side rather than one after another; does nothing when TAVRIN_RECORD_INTERVENTIONS
// is off. Written synchronously when no thread can be started.
void record_intervention(const MemoryClient& client, std::string_view ns, std::string_view subtype,
                         std::string_view text);

// Waits until every intervention write started so far has ended, or until the given time.
// True when none is left.
bool wait_for_interventions(std::chrono::steady_clock::time_point until);

}  // namespace tavrin
