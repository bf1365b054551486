#pragma once
// The one JSON reader for text from outside: hook events, service answers and request bodies,
// transcript lines, state files, sidecar frames. Never throws; bounded depth; linear time.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace tavrin {

// The deepest nesting of arrays and objects a text may have (the outermost counts as 1). Deeper
// texts are rejected, so that copying, dumping and walking any value read from outside recurses
// at most this far; nothing the host, the service or a state file legitimately sends nests past
// a few levels.
inline constexpr std::size_t max_json_depth = 64;

struct JsonError {
  bool too_deep = false;  // the text nests deeper than max_json_depth (and is valid JSON so far)
  std::string message;    // the reader's description
};

// The value, or a discarded value (is_discarded()) when the text is not valid JSON or nests deeper
// than max_json_depth; then *error, when given, says why. Members keep their order; a key given
// twice keeps its first place and takes its last value, as the JSON library's own reader does.
// Time is linear in the text's size, however many members an object has.
nlohmann::ordered_json parse_json(std::string_view text, JsonError* error = nullptr);

}  // namespace tavrin
