#pragma once
// Whole reads and writes on a file descriptor, retried on interruption.
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// Everything up to end of file; nothing on a read error.
std::optional<std::string> read_all_fd(int fd);
// False when a write fails before all bytes are written.
bool write_all_fd(int fd, std::string_view bytes);

}  // namespace tavrin
