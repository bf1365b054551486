#pragma once
// The check that denies a destructive planned call when a close prior mistake matches it.
#include <string_view>
#include <vector>

#include "capture/destructive_action.h"
#include "memory/client.h"
#include "recall/recall_types.h"

namespace tavrin {

// With enforcement on and a destructive planned action, the best mistake hit at or above the
// threshold sets the pending deny reason and records an "enforce_deny" intervention.
void enforce_destructive(std::string_view action, const std::vector<RecallHit>& mistakes,
                         const MemoryClient& client, std::string_view ns);

}  // namespace tavrin
