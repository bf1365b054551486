#pragma once
// What the subcommands of `tavrin` print through, and the exit statuses they share.
#include <string_view>

namespace tavrin {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;  // the command ran and did not do its job
inline constexpr int exit_usage = 2;   // the command line was wrong

// The text on standard output, as it is.
void say(std::string_view text);
// "tavrin: TEXT" and a newline on standard error.
void complain(std::string_view text);

}  // namespace tavrin
