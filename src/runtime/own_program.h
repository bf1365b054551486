#pragma once
// Facts about the running program's own file.
#include <optional>
#include <string>

namespace tavrin {

// Whether this process was started without the dynamic loader: the hook is linked statically,
// so that starting it maps and relocates no shared library. Such a process cannot safely load
// one later (libcurl, or the name-service modules of a host-name lookup would bring a second C
// library into it).
bool statically_linked();

// The directory of the running program's file, with its final '/'; the programs installed with
// it are found there. Nothing when /proc cannot tell.
std::optional<std::string> own_program_directory();

}  // namespace tavrin
