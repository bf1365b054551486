#include "cli/command_output.h"

#include <unistd.h>

#include <string>

#include "runtime/fd_io.h"

namespace tavrin {

void say(std::string_view text) { write_all_fd(STDOUT_FILENO, text); }

void complain(std::string_view text) { write_all_fd(STDERR_FILENO, "tavrin: " + std::string(text) + "\n"); }

}  // namespace tavrin
