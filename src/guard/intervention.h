#pragma once
// Every warning or denial of the pre-action guard leaves one "intervention" record, so that its
// effect can be counted. Fire-and-forget: it never changes the answer.
#include <string_view>

#include "memory/client.h"

namespace tavrin {

// Synchronous; does nothing when TAVRIN_RECORD_INTERVENTIONS is off.
void record_intervention(const MemoryClient& client, std::string_view ns, std::string_view subtype,
                         std::string_view text);

}  // namespace tavrin
