#pragma once
// One HTTP exchange with the memory service. A plain http:// URL goes through a light HTTP/1.1
// client; libcurl serves everything else and is opened on its first request, so a run that makes
// none never loads it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

enum class HttpClientKind {
  Shared,  // the process's one client: connections are reused, safe from any thread
  Fresh,   // a client made for this one request
};

// Answers the hook reads are small; a larger body is a fault of the peer, not worth the memory.
inline constexpr std::size_t largest_answer_body = std::size_t{32} << 20;

struct HttpResponse {
  bool network_failure = false;  // refused, time-out, TLS or I/O failure, or no HTTP library
  long status = 0;               // 0 when no answer arrived
  std::string body;
  std::string failure;  // why no answer arrived, for a person ("connection refused"); else empty
};

// Sends a request with the header Api-Key (and Content-Type application/json when a body is
// given, which makes it a POST; otherwise a GET). Connect limit 500 ms, whole request 3 s.
HttpResponse http_request(HttpClientKind kind, const std::string& url, std::string_view api_key,
                          const std::optional<std::string>& json_body);

// Whether a request to this URL needs shared libraries: libcurl for anything but plain http://,
// the name-service modules for a host name. Plain http:// to a numeric IPv4 address (the local
// memory service) needs neither, and neither does anything a statically linked hook does alone.
bool needs_shared_libraries(std::string_view url);

// A DELETE with the header Api-Key and no body; the same limits.
HttpResponse http_delete(HttpClientKind kind, const std::string& url, std::string_view api_key);

}  // namespace tavrin
