#pragma once
// The only functions that read and write state files. Files are opened without following a
// symbolic link and created with mode 0600; a file that another user owns, that has a second
// hard link, or that is not a regular file, counts as absent and is left untouched; so does the
// empty path (no usable state directory). Every failure equals an absent file.
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// The content; nothing when the file is absent, unreadable or not valid UTF-8.
std::optional<std::string> read_state_text(const std::string& path);
// Replaces the content whole: a reader sees the old content or the new one, never a part.
void write_state_text(const std::string& path, std::string_view text);
void append_state_text(const std::string& path, std::string_view text);

}  // namespace tavrin
