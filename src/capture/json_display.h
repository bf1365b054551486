#pragma once
// The two JSON text forms of values that have no tool-specific summary. Neither throws, and
// neither recurses: tool input can nest as deep as the parser allows.
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tavrin {

// Readable form: ", " between elements, ": " after keys, strings in the ASCII-only form,
// numbers as the JSON writer writes them.
std::string display_json(const nlohmann::ordered_json& value);

// The JSON writer's plain output: no spaces, members in order, non-ASCII written as it is.
// Bytes that are not UTF-8 come out as U+FFFD, as the writer's replacing mode writes them.
std::string compact_json(const nlohmann::ordered_json& value);

}  // namespace tavrin
