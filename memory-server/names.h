#pragma once
// Namespace and graph names as they arrive in request paths and bodies.

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::memory_server {

// Decodes %XX escapes. A '%' not followed by two hexadecimal digits stays as it is: the query and
// graph paths carry names unencoded, and such a name may hold a literal '%'.
std::string percent_decode(std::string_view s);

// Why a name cannot be used, or nothing when it can: it must be 1 to 512 bytes of valid UTF-8
// without control characters.
std::optional<std::string> name_problem(std::string_view name);

}  // namespace tavrin::memory_server
