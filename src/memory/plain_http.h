#pragma once
// The light client for plain http:// base URLs: one HTTP/1.1 exchange with no TLS library, so a
// request to the local memory service costs no libcurl or OpenSSL start-up. Only http.cpp uses it.
#include <optional>
#include <string>
#include <string_view>

#include "memory/http.h"

namespace tavrin {

struct PlainUrl {
  std::string host;
  int port = 80;
  std::string target;  // path and query, "/" when the URL has none
};

// The parts of an http:// URL, or nothing when the light client does not take it (another
// scheme, user information, a bracketed address, a bad port, spaces or control bytes): libcurl
// then serves it exactly as before.
std::optional<PlainUrl> plain_http_url(std::string_view url);

// The same limits, results and failure texts as the libcurl path. method is "GET", "POST" or
// "DELETE"; the body is sent (as application/json) only when given.
HttpResponse plain_http_exchange(HttpClientKind kind, const std::string& method, const PlainUrl& url,
                                 std::string_view api_key, const std::optional<std::string>& json_body);

}  // namespace tavrin
