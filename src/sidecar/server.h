#pragma once

namespace tavrin {

// Serves planned tool uses from a resident process; returns the exit status when it stops.
int run_sidecar();

}  // namespace tavrin
