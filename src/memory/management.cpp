#include "memory/management.h"

#include <nlohmann/json.hpp>

#include "runtime/text.h"

namespace tavrin {

namespace {

std::string namespace_url(const MemoryClient& client, std::string_view ns) {
  return client.base_url + "/v1/records/" + percent_encode(ns);
}

std::string record_url(const MemoryClient& client, std::string_view ns, std::string_view id) {
  return namespace_url(client, ns) + "/record?id=" + percent_encode(id);
}

}  // namespace

HttpResponse list_namespaces(const MemoryClient& client) {
  return http_request(HttpClientKind::Shared, client.base_url + "/v1/namespaces", client.api_key, std::nullopt);
}

HttpResponse namespace_stats(const MemoryClient& client, std::string_view ns) {
  return http_request(HttpClientKind::Shared, namespace_url(client, ns) + "/stats", client.api_key, std::nullopt);
}

HttpResponse namespace_timeline(const MemoryClient& client, std::string_view ns, std::int64_t limit,
                                std::string_view before) {
  std::string url = namespace_url(client, ns) + "/timeline?limit=" + std::to_string(limit);
  if (!before.empty()) url += "&before=" + percent_encode(before);
  return http_request(HttpClientKind::Shared, url, client.api_key, std::nullopt);
}

HttpResponse search_records(const MemoryClient& client, std::string_view ns, std::string_view text,
                            const std::vector<std::string>& kinds, std::int64_t top_k) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["text"] = text;
  if (!kinds.empty()) body["kind"] = kinds;
  body["topK"] = top_k;
  return http_request(HttpClientKind::Shared, namespace_url(client, ns) + "/query", client.api_key,
                      body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

HttpResponse read_record(const MemoryClient& client, std::string_view ns, std::string_view id) {
  return http_request(HttpClientKind::Shared, record_url(client, ns, id), client.api_key, std::nullopt);
}

HttpResponse forget_record(const MemoryClient& client, std::string_view ns, std::string_view id) {
  return http_delete(HttpClientKind::Shared, record_url(client, ns, id), client.api_key);
}

HttpResponse forget_namespace(const MemoryClient& client, std::string_view ns) {
  return http_delete(HttpClientKind::Shared, namespace_url(client, ns), client.api_key);
}

}  // namespace tavrin
