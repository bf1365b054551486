#pragma once
// The hook is linked statically, so that the host's every event starts it without the dynamic
// loader's work. TLS (libcurl) and host-name lookups need shared libraries, which a static
// program cannot load safely; a run that will ask such a memory service replaces itself with
// tavrin-record-hook-tls, the same program linked dynamically, installed beside it.
#include <optional>
#include <string_view>

namespace tavrin {

inline constexpr const char* dynamic_twin_name = "tavrin-record-hook-tls";

// True in the statically linked hook when requests would go to a service that needs shared
// libraries (a key is set and the URL is not plain http:// to a numeric IPv4 address).
bool service_needs_dynamic_twin();

// Runs the twin in this process with the same arguments and, when given, the standard input
// already read. Returns only when that fails; the run then goes on here and its requests fail
// open.
void exec_dynamic_twin(char** argv, std::optional<std::string_view> standard_input);

}  // namespace tavrin
