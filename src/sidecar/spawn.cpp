#include "sidecar/spawn.h"

namespace tavrin {

// Nothing to start until the sidecar server exists: a spawned process would stop at once.
void spawn_sidecar() {}

}  // namespace tavrin
