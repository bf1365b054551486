#include "memory/client.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "memory/default_endpoint.h"
#include "memory/http.h"
#include "memory/service_key.h"
#include "runtime/hex.h"
#include "runtime/json_parse.h"
#include "runtime/json_read.h"
#include "runtime/process_state.h"
#include "runtime/request_scope.h"
#include "runtime/switches.h"
#include "runtime/text.h"

namespace tavrin {

using json = nlohmann::ordered_json;

namespace {

std::optional<json> parse_body(const std::string& body) {
  json value = parse_json(body);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string records_url(const MemoryClient& client, std::string_view ns) {
  return client.base_url + "/v1/records/" + percent_encode(ns);
}

// A GET whose failures of every kind are an empty result; it leaves the network-error flag alone.
std::optional<json> get_json(HttpClientKind kind, const MemoryClient& client, const std::string& url) {
  HttpResponse response = http_request(kind, url, client.api_key, std::nullopt);
  if (response.status == 0 || response.status >= 400) return std::nullopt;
  return parse_body(response.body);
}

// The member under its camel-case name, else under its snake-case name; nullptr when both are missing.
const json* member_or_alternative(const json& object, const char* name, const char* alternative) {
  const json* value = json_member(object, name);
  return value ? value : json_member(object, alternative);
}

// An integer member under either name, else 0.
std::int64_t integer_stat(const json& answer, const char* name, const char* alternative) {
  const json* value = member_or_alternative(answer, name, alternative);
  return value ? json_integer(*value).value_or(0) : 0;
}

}  // namespace

std::string memory_base_url() {
  std::string base = env_text("TAVRIN_URL").value_or(default_base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::optional<MemoryClient> memory_client_from_env() {
  std::string base = memory_base_url();
  auto key = service_key_for(base);
  if (!key) return std::nullopt;
  return MemoryClient{std::move(base), std::move(key->key)};
}

std::string record_id(std::int64_t nanos_since_epoch, std::uint64_t pid) {
  // Before the epoch the time term is 0 and so is the millisecond part.
  std::uint64_t nanos = nanos_since_epoch > 0 ? static_cast<std::uint64_t>(nanos_since_epoch) : 0;
  std::uint64_t mixed = (pid + nanos * 2654435761ULL) * 11400714819323198485ULL;
  // {rand} is the upper half of the mixed value: the first 8 of its 16 digits.
  return "cc-" + std::to_string(nanos / 1000000) + "-" + hex16(mixed).substr(0, 8);
}

std::string new_record_id(std::int64_t nanos_since_epoch) {
  return record_id(nanos_since_epoch, static_cast<std::uint64_t>(::getpid()));
}

std::optional<json> post_json(const MemoryClient& client, const std::string& url, const json& body) {
  HttpResponse response = http_request(HttpClientKind::Shared, url, client.api_key,
                                       body.dump(-1, ' ', false, json::error_handler_t::replace));
  if (response.network_failure) {
    set_network_error();
    return std::nullopt;
  }
  if (response.status == 0 || response.status >= 400) return std::nullopt;
  return parse_body(response.body);
}

void write_record(const MemoryClient& client, std::string_view ns, std::string_view kind,
                  std::string_view text, const std::vector<std::string>& tags, const json& meta,
                  std::optional<std::int64_t> ttl_days, const json* applies_to) {
  // One reading of the clock for both, so that the id's milliseconds are the record's ts.
  const std::int64_t nanos = now_ns();
  json record = json::object();
  record["id"] = new_record_id(nanos);
  record["kind"] = kind;
  record["text"] = text;
  record["tags"] = tags;
  record["ts"] = nanos / 1000000;
  record["meta"] = meta;
  if (ttl_days) record["ttlDays"] = *ttl_days;
  if (applies_to && applies_to->is_array() && !applies_to->empty()) record["applies_to"] = *applies_to;
  json body = json::object();
  body["items"] = json::array({std::move(record)});
  const bool written = post_json(client, records_url(client, ns), body).has_value();
  if (const auto& scope = current_request_scope()) (written ? scope->records_written : scope->records_failed)++;
}

std::vector<json> fetch_timeline(const MemoryClient& client, std::string_view ns, std::int64_t limit) {
  std::string url = records_url(client, ns) + "/timeline?limit=" + std::to_string(std::min<std::int64_t>(limit, 100));
  auto answer = get_json(HttpClientKind::Shared, client, url);
  if (!answer || !answer->is_object()) return {};
  auto it = answer->find("records");
  if (it == answer->end() || !it->is_array()) return {};
  return std::vector<json>(it->begin(), it->end());
}

MemoryStats parse_stats(const json& answer) {
  MemoryStats stats;
  if (!answer.is_object()) return stats;
  stats.record_count = integer_stat(answer, "recordCount", "record_count");
  stats.oldest_ts = integer_stat(answer, "oldestTs", "oldest_ts");
  stats.newest_ts = integer_stat(answer, "newestTs", "newest_ts");
  const json* by_kind = member_or_alternative(answer, "byKind", "by_kind");
  if (by_kind && by_kind->is_object()) {
    for (auto it = by_kind->begin(); it != by_kind->end(); ++it) {
      if (it->is_number_integer() || it->is_number_unsigned()) {
        stats.by_kind.emplace_back(it.key(), json_integer(*it).value_or(0));
      }
    }
  }
  return stats;
}

std::optional<MemoryStats> fetch_stats(const MemoryClient& client, std::string_view ns) {
  auto answer = get_json(HttpClientKind::Fresh, client, records_url(client, ns) + "/stats");
  if (!answer || !answer->is_object()) return std::nullopt;
  return parse_stats(*answer);
}

std::int64_t stats_count_by_kind(const MemoryStats& stats, std::string_view kind) {
  for (const auto& [name, count] : stats.by_kind) {
    if (name == kind) return count;
  }
  return 0;
}

std::int64_t memory_days(const MemoryStats& stats) {
  if (stats.oldest_ts <= 0 || stats.newest_ts <= stats.oldest_ts) return 0;
  return (stats.newest_ts - stats.oldest_ts) / 86'400'000;
}

std::optional<std::vector<json>> query_records(const MemoryClient& client, std::string_view ns,
                                               const json& body) {
  std::string url = client.base_url + "/v1/records/" + percent_encode(ns) + "/query";
  auto answer = post_json(client, url, body);
  if (!answer || !answer->is_object()) return std::nullopt;
  auto it = answer->find("records");
  if (it == answer->end() || !it->is_array()) return std::nullopt;
  return std::vector<json>(it->begin(), it->end());
}

}  // namespace tavrin
