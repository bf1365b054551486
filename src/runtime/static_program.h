#pragma once
// Whether this process was started without the dynamic loader: the hook is linked statically,
// so that starting it maps and relocates no shared library. Such a process cannot safely load
// one later (libcurl, or the name-service modules of a host-name lookup would bring a second C
// library into it).
namespace tavrin {

bool statically_linked();

}  // namespace tavrin
