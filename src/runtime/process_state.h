#pragma once
// The process-wide values shared across threads. A resident sidecar clears both before each
// pre-action run; a short-lived hook process never needs to. A thread working for a daemon
// request has its own pair (runtime/request_scope.h).
#include <optional>
#include <string>

namespace tavrin {

// Set by any request that failed at the network level (refused, time-out, TLS, I/O), never by
// an HTTP error status.
void set_network_error();
void clear_network_error();
bool network_error();

// Turns the PreToolUse answer into a denial. Only the pipeline thread sets it.
void set_pending_deny(std::string reason);
void clear_pending_deny();
std::optional<std::string> pending_deny();

}  // namespace tavrin
