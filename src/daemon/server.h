#pragma once
// tavrin-daemon: the resident local daemon that the hook hands every event to when no switch is
// set, and that also answers the host's HTTP hooks. It writes daemon.token, daemon.http.port and
// then daemon.port into the state directory and serves until SIGTERM or SIGINT.
namespace tavrin {

// Runs in the foreground, logging to standard error. 0 after a clean stop; 1 when another daemon
// already answers on daemon.port or no port can be bound.
int run_daemon();

}  // namespace tavrin
