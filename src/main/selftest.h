#pragma once
#include <string_view>

#include "runtime/answer.h"

namespace tavrin {

// Runs one building block on the JSON read from standard input and writes its result.
void run_selftest(std::string_view operation, Sink& sink);

}  // namespace tavrin
