#pragma once
// The event takeover: every event kind handled in this process, in a context stage (text for the
// agent's next step) and a recording stage (the event's record in the memory service).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "memory/client.h"
#include "runtime/answer.h"
#include "runtime/event.h"

namespace tavrin {

struct TakeoverStages {
  bool emit_context = true;
  bool do_record = true;
};

// What every layer of one takeover run reads.
struct TakeoverContext {
  MemoryClient client;
  std::string ns;                         // the recording namespace
  std::optional<std::int64_t> ttl_days;   // passed to every record write of the run
  const HookEvent& event;
  std::string name;                       // hook_event_name, or empty
};

// Handles one event; answers go to the sink. Without an API key it does nothing at all.
void run_takeover(std::string_view event_text, TakeoverStages stages, Sink& sink);

// The same, split where a resident server answers: runs the context stage into the sink and
// returns the recording stage, to be run after the answer has been sent (empty when nothing is
// to be recorded). The returned work owns everything it reads and never throws.
std::function<void()> run_takeover_answer_first(std::string_view event_text, TakeoverStages stages, Sink& sink);
// The same for an event already parsed, which the returned work keeps alive.
std::function<void()> run_takeover_answer_first(std::shared_ptr<const HookEvent> event, TakeoverStages stages,
                                                Sink& sink);

// Whether the event has a context stage, that is, whether its answer can say anything; every
// other event's answer is empty whatever its recording does.
bool takeover_has_context(const HookEvent& event);

}  // namespace tavrin
