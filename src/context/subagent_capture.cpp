#include "context/subagent_capture.h"

namespace tavrin {

// Sub-agent capture is not built yet: it records nothing.
void subagent_capture(std::string_view) {}

}  // namespace tavrin
