#pragma once
// The service's answers, independent of the HTTP library: a request (method, raw target, body)
// in, a status and a JSON body out. Authentication and size limits are applied before this.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store.h"

namespace tavrin::memory_server {

inline constexpr std::size_t max_body_bytes = 8 * 1024 * 1024;
inline constexpr std::size_t max_results = 100;  // timeline limit, topK and top_k are capped here

struct ServiceRequest {
  std::string method;
  std::string target;  // raw path and query string, as received
  std::string body;
};

struct ServiceResponse {
  int status = 200;
  std::string body;  // compact JSON
};

ServiceResponse handle_request(Store& store, const ServiceRequest& request, std::int64_t now_ms);

// Why a request body cannot be parsed in reasonable time and space (nesting deeper than 64
// levels, an object of more than 1 000 members), found by one pass over the text; nothing when
// it can.
std::optional<std::string> json_shape_problem(std::string_view body);

// {"error": message} with the status.
ServiceResponse error_response(int status, const std::string& message);

}  // namespace tavrin::memory_server
