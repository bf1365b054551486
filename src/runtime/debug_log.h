#pragma once
#include <string_view>

namespace tavrin {

// Writes "[tavrin-native] {message}" and a line feed to standard error when TAVRIN_NATIVE_DEBUG
// is on; reads the switch on every call.
void debug_log(std::string_view message);

}  // namespace tavrin
