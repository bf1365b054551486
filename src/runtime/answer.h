#pragma once
// The answers the host reads from standard output. Everything is written into a sink first, so
// that the same builders serve the hook (which writes the sink to standard output), the sidecar's
// answers and the tests.
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

using Sink = std::string;

// Appends one context answer for the event; nothing when the context is empty.
void write_context_answer(Sink& sink, std::string_view event_name, std::string_view context);

// The PreToolUse answer: the deny form whenever a deny reason is pending (also for an empty
// context), the plain form for a non-empty context, nothing otherwise.
std::optional<std::string> format_pretool_answer(std::string_view context);
void write_pretool_answer(Sink& sink, std::string_view context);

// Writes all of the sink to standard output; write errors are ignored.
void flush_to_stdout(const Sink& sink);

}  // namespace tavrin
