#pragma once
// One request to the local daemon, whichever way it came (a loopback frame from the hook or an
// HTTP hook from the host): the event takeover run in this process for that request alone, its
// answer first and its recording after.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "runtime/event.h"

namespace tavrin {

struct DaemonAnswer {
  std::string output;             // what the hook prints; empty for nothing
  std::function<void()> record;   // the recording stage, run after the answer is sent; may be empty
};

// The request's settings: the string members of the envelope's env (later members win).
using RequestSettings = std::map<std::string, std::string, std::less<>>;

// Serves one event for a caller that presented the right token: the sub-agent capture and the
// context stage run now, under the request's own settings over the daemon's environment, its own
// network-error flag and pending deny reason; the recording runs when `record` is called, on any
// thread, under the same. Never throws.
DaemonAnswer serve_event(HookEvent event, RequestSettings settings);
// The same for the event's JSON text; a text that does not parse gets the empty output.
DaemonAnswer serve_event_text(std::string_view event_text, RequestSettings settings);

// A loopback frame's payload: a probe, a malformed request or one without the token gets the empty
// output and runs nothing.
DaemonAnswer serve_envelope(std::string_view payload, std::string_view token);

}  // namespace tavrin
