#pragma once
// The HTTP hook's answer body. A command hook may print several answers back to back (a session
// start prints up to three); an HTTP hook answers with one JSON object, so they are merged.
#include <string>
#include <string_view>

namespace tavrin {

// One compact JSON object holding every answer of the output, or the empty text for an empty
// output. Members are taken from the first answer that has them, except the texts the host shows
// the agent or the user (additionalContext, systemMessage), which are joined with a blank line in
// answer order. Text that is not a sequence of JSON objects is left out.
std::string merge_answers(std::string_view output);

}  // namespace tavrin
