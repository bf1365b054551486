// Follow-ups that are not built yet: each behaves as one with nothing to do.
#include "context/post_tool.h"

namespace tavrin {

void no_progress_update(const TakeoverContext&, const std::string&) {}
void auto_fix_capture(const TakeoverContext&, const std::string&) {}

}  // namespace tavrin
