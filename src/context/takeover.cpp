#include "context/takeover.h"

namespace tavrin {

// The takeover is not built yet: it answers nothing and records nothing.
void run_takeover(std::string_view, TakeoverStages, Sink&) {}

}  // namespace tavrin
