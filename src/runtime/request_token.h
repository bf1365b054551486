#pragma once
// The token that proves a loopback request comes from this user: the server writes a random one
// into a 0600 file of the private state directory ("sidecar.token", "daemon.token") before its
// port file, and runs a request only when the envelope carries it. Any local user can connect to
// a loopback port; only this user can read the file.
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// 128 random bits as 32 lower-case hexadecimal digits; nothing when the system has no randomness.
std::optional<std::string> new_request_token();

// True for text of that form.
bool is_request_token(std::string_view text);

// The token in the state directory's file, trimmed; nothing when there is none.
std::optional<std::string> read_request_token(std::string_view file_name);

// Compares every byte up to the longer length, with no early exit.
bool tokens_match(std::string_view expected, std::string_view presented);

}  // namespace tavrin
