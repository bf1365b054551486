#pragma once

namespace tavrin {

// Starts a detached sidecar process and returns at once, reporting nothing.
void spawn_sidecar();

}  // namespace tavrin
