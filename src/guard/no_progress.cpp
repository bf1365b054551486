// Not built yet: the update keeps no count.
#include "guard/no_progress.h"

namespace tavrin {

void no_progress_update(std::string_view, const std::string&) {}

}  // namespace tavrin
