#include "runtime/selftest.h"

namespace tavrin {

// No operation is built yet: every name prints nothing, without reading standard input.
void run_selftest(std::string_view, Sink&) {}

}  // namespace tavrin
