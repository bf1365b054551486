#pragma once
// The memory-service client: connection values from the environment and the record operations.
// Every failure is an empty result; nothing is retried.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/clock.h"

namespace tavrin {

// Connection values, read from the environment by every caller on every run.
struct MemoryClient {
  std::string base_url;  // without trailing slashes
  std::string api_key;   // never empty
};

struct MemoryStats {
  std::int64_t record_count = 0;
  std::vector<std::pair<std::string, std::int64_t>> by_kind;  // integer members only, in order
  std::int64_t oldest_ts = 0;
  std::int64_t newest_ts = 0;
};

// TAVRIN_URL (used as given, even empty) or the local memory service; trailing "/" removed.
std::string memory_base_url();
// Nothing when there is no key for that service (memory/service_key.h): callers then skip all
// memory-service work.
std::optional<MemoryClient> memory_client_from_env();


// "cc-{ms}-{rand}", {rand} 8 hexadecimal digits derived from the clock and the process id.
std::string record_id(std::int64_t nanos_since_epoch, std::uint64_t pid);
// The id of a record this process writes at that time.
std::string new_record_id(std::int64_t nanos_since_epoch = now_ns());

// POST of a compact JSON body; the parsed answer, or nothing on a network failure (which sets
// the network-error flag), an HTTP status of 400 or above, or a body that is not JSON.
std::optional<nlohmann::ordered_json> post_json(const MemoryClient& client, const std::string& url,
                                                const nlohmann::ordered_json& body);

// Writes one record {id, kind, text, tags, ts, meta[, ttlDays][, applies_to]} to the namespace, as
// given: the hook's records go through store_record (recall/stored_record.h), which redacts them.
void write_record(const MemoryClient& client, std::string_view ns, std::string_view kind,
                  std::string_view text, const std::vector<std::string>& tags,
                  const nlohmann::ordered_json& meta, std::optional<std::int64_t> ttl_days,
                  const nlohmann::ordered_json* applies_to = nullptr);

// The namespace's most recent records, newest first (limit capped at 100); empty on failure.
std::vector<nlohmann::ordered_json> fetch_timeline(const MemoryClient& client, std::string_view ns,
                                                   std::int64_t limit);

std::optional<MemoryStats> fetch_stats(const MemoryClient& client, std::string_view ns);
std::int64_t stats_count_by_kind(const MemoryStats& stats, std::string_view kind);
// Whole days from the oldest to the newest record; 0 unless 0 < oldest < newest.
std::int64_t memory_days(const MemoryStats& stats);
MemoryStats parse_stats(const nlohmann::ordered_json& answer);

// POSTs a query body ({text}, kind, topK) to the namespace (percent-encoded into the path);
// the answer's records, or nothing.
std::optional<std::vector<nlohmann::ordered_json>> query_records(const MemoryClient& client,
                                                                 std::string_view ns,
                                                                 const nlohmann::ordered_json& body);

}  // namespace tavrin
