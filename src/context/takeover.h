#pragma once
#include <string_view>

#include "runtime/answer.h"

namespace tavrin {

struct TakeoverStages {
  bool emit_context = true;  // boot recall, per-turn recall, pre-action answers
  bool do_record = true;     // the event's record in the memory service
};

// Handles every event kind in this process: the context stage writes its answers to the sink,
// the recording stage writes the event's record.
void run_takeover(std::string_view event_text, TakeoverStages stages, Sink& sink);

}  // namespace tavrin
