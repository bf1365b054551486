#pragma once
// Destructive planned calls: the fixed fragments that mark one, and the check that denies one
// when a close prior mistake matches it.
#include <string_view>
#include <vector>

#include "memory/client.h"
#include "recall/recall_types.h"

namespace tavrin {

// True when the text, lower-cased, contains one of the destructive fragments. Pure.
bool is_destructive(std::string_view text);

// With enforcement on and a destructive planned action, the best mistake hit at or above the
// threshold sets the pending deny reason and records an "enforce_deny" intervention.
void enforce_destructive(std::string_view action, const std::vector<RecallHit>& mistakes,
                         const MemoryClient& client, std::string_view ns);

}  // namespace tavrin
