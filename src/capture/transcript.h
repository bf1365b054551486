#pragma once
// The assistant's last turn, read from the session transcript (one JSON object per line).
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrin {

struct AssistantTurn {
  std::string text;                  // the turn's texts joined by blank lines, trimmed
  nlohmann::ordered_json meta = nlohmann::ordered_json::object();  // model, stop_reason, tokens
};

// The most of a transcript's end that the walk reads: 8 MiB.
inline constexpr std::size_t transcript_walk_limit_bytes = std::size_t{8} << 20;

// Reads the transcript backwards from its end, only as far as the last run of assistant lines
// reaches, so that a long transcript costs no more than its last turn; a line that does not
// parse (or is not valid UTF-8) is skipped. An empty text when there is no such turn, the file
// cannot be read, or the turn does not end within transcript_walk_limit_bytes of the end.
AssistantTurn read_assistant_turn(const std::string& path);

// The same walk over lines given in file order (for tests and callers that hold the text).
AssistantTurn assistant_turn_from_text(std::string_view transcript);

}  // namespace tavrin
