#pragma once
// Per-session files in the temporary directory: which mistakes were shown, and which one-time
// events were latched. Both only grow; a missing or unreadable file reads as empty.
#include <string>
#include <string_view>
#include <vector>

#include "recall/recall_types.h"

namespace tavrin {

// The first 8 characters of the session id, each one other than an ASCII letter, digit, "-" or
// "_" replaced by "_", so that a file name made from it stays in its directory.
std::string session_file_key(std::string_view session_id);

// Drops the hits already shown in this session and remembers the rest.
std::vector<RecallHit> filter_shown_mistakes(std::string_view session_id, const std::vector<RecallHit>& hits);

// True the first time (kind, data) is seen in the session; always true without a session id.
bool session_latch(std::string_view session_id, std::string_view kind, std::string_view data);

}  // namespace tavrin
