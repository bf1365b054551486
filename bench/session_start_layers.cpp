// Serves the context of the SessionStart event on standard input as the hook's takeover does, in
// a process built like the hook, either with the three layers at once (as the hook serves them) or
// one after another; nothing is recorded. Timed from outside (bench_spawn_compare), the two show
// what running the layers at once saves in a whole process, libcurl's loading included.
// Usage: bench_session_start_layers at-once|one-after-another < event.json
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "context/session_start.h"
#include "context/takeover.h"
#include "runtime/event.h"

int main(int argc, char** argv) {
  using namespace tavrin;
  Sink sink;
  auto client = memory_client_from_env();
  auto text = read_event_text();
  auto event = text ? parse_event(*text) : std::nullopt;
  if (argc > 1 && client && event) {
    RecordingNamespace recording = recording_namespace();
    TakeoverContext ctx{std::move(*client), recording.name, recording.ttl_days, *event,
                        event_text_field(*event, "hook_event_name")};
    if (std::strcmp(argv[1], "at-once") == 0) {
      session_start_context(ctx, sink);
    } else {
      write_context_answer(sink, ctx.name, boot_recall(ctx));
      write_context_answer(sink, ctx.name, value_ticker(ctx));
      write_context_answer(sink, ctx.name, lessons_digest(ctx));
    }
  }
  flush_to_stdout(sink);
  std::_Exit(0);
}
