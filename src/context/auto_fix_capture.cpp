// Not built yet: nothing is captured.
#include "context/auto_fix_capture.h"

namespace tavrin {

void auto_fix_capture(const TakeoverContext&, const std::string&) {}

}  // namespace tavrin
