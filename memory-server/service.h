#pragma once
// The service's answers, independent of the HTTP library: a request (method, raw target, body)
// in, a status and a JSON body out. Authentication and size limits are applied before this.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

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

struct Access;

// With the local key's access: everything.
ServiceResponse handle_request(Store& store, const ServiceRequest& request, std::int64_t now_ms);

// With a key's access (access.h): a request outside its namespaces gets 403.
ServiceResponse handle_request(Store& store, const ServiceRequest& request, const Access& access,
                               std::int64_t now_ms);

// {"error": message} with the status.
ServiceResponse error_response(int status, const std::string& message);

// The compact JSON text of a value (an answer, a request's body, stored tags); bytes that are not
// UTF-8 are replaced, never thrown on.
std::string json_text(const nlohmann::ordered_json& value);

// A 503 for a failed read or write; the cause goes to standard error, for the operator.
ServiceResponse store_failure(const std::string& error);

// A record as every answer shows it: id, kind, text, tags, ts, meta, its triggers and lifetime when
// it has them; its namespace and its score (four decimals) when asked.
nlohmann::ordered_json record_json(const StoredRecord& r, bool with_namespace, bool with_score);

}  // namespace tavrin::memory_server
