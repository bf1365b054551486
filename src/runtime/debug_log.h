#pragma once
#include <string_view>

namespace tavrin {

// Writes "[tavrin-native] {message}" and a line feed to standard error when TAVRIN_NATIVE_DEBUG
// is on; reads the switch on every call.
void debug_log(std::string_view message);

// Whether debug_log writes: a line that quotes event text redacts it first, and only when it
// will be written, since the first redaction of a process compiles the patterns.
bool debug_log_on();

}  // namespace tavrin
