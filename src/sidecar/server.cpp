#include "sidecar/server.h"

namespace tavrin {

// The sidecar server is not built yet: it stops at once.
int run_sidecar() { return 0; }

}  // namespace tavrin
