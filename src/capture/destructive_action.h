#pragma once
// The fixed fragments that mark a planned call as destructive. Both the guard, which may deny such
// a call, and the recall cache, which such a call bypasses, ask this one test.
#include <string_view>

namespace tavrin {

// True when the text, lower-cased, contains one of the destructive fragments.
bool is_destructive(std::string_view text);

}  // namespace tavrin
