#pragma once
// The PostgreSQL backend of store.h, and the scoped keys that only it keeps. store.cpp hands every
// call of a store opened with a URL to the functions below; libpq is used in store_postgres.cpp
// alone.
//
// Nothing that another server's writes could make stale is kept in the process: records, word
// statistics, triggers and keys are read from the database on every call. The one cache, of
// namespace ids, holds values that never change once made.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace tavrin::memory_server {

struct PostgresStore;

// Connects, then creates or migrates the schema (schema_migrations: one row per applied
// migration, applied in order under an advisory lock, so servers starting together take turns).
Result<PostgresStore*> open_postgres_store(const std::string& url);
void close_postgres_store(PostgresStore* store);

// The PostgreSQL backend of a store, or null for a SQLite one.
PostgresStore* postgres_store(Store& store);

// The URL with its password replaced by "***", for messages.
std::string redacted_url(std::string_view url);

namespace pg {

Result<std::size_t> write_records(PostgresStore& s, std::string_view ns, const std::vector<NewRecord>& records,
                                  std::int64_t now_ms, const Actor* actor);
Result<std::vector<StoredRecord>> timeline(PostgresStore& s, std::string_view ns, std::size_t limit,
                                           std::int64_t now_ms, std::optional<TimelineCursor> after,
                                           const TimelineFilter& filter);
Result<std::vector<StoredRecord>> newer_records(PostgresStore& s, std::string_view ns, std::size_t limit,
                                                std::int64_t now_ms, TimelineCursor from, const TimelineFilter& filter);
Result<std::size_t> scan_records(PostgresStore& s, std::string_view ns, const TimelineFilter& filter,
                                 std::int64_t now_ms, const std::function<void(const RecordOutline&)>& visit);
Result<std::vector<std::pair<std::string, NamespaceStats>>> every_namespace_stats(PostgresStore& s, std::int64_t now_ms);
Result<NamespaceStats> namespace_stats(PostgresStore& s, std::string_view ns, std::int64_t now_ms);
Result<std::vector<StoredRecord>> recent_records(PostgresStore& s, std::string_view ns,
                                                 const std::vector<std::string>& kinds, std::size_t limit,
                                                 std::int64_t now_ms);
Result<std::vector<StoredRecord>> ranked_records(PostgresStore& s, const std::vector<std::string>& namespaces,
                                                 std::string_view text, const std::vector<std::string>& kinds,
                                                 std::size_t limit, std::int64_t now_ms);
Result<std::optional<StoredRecord>> find_record(PostgresStore& s, std::string_view ns, std::string_view id,
                                                std::int64_t now_ms);
Result<bool> forget_record(PostgresStore& s, std::string_view ns, std::string_view id, const Actor* actor);
Result<std::size_t> forget_namespace(PostgresStore& s, std::string_view ns, const Actor* actor);
Result<std::vector<NamespaceCount>> list_namespaces(PostgresStore& s, std::int64_t now_ms);
Result<std::size_t> purge_expired(PostgresStore& s, std::int64_t now_ms);
Result<AddedFacts> add_facts(PostgresStore& s, std::string_view kg, const std::vector<Fact>& facts,
                             const std::optional<std::string>& idempotency_key, std::int64_t now_ms,
                             const Actor* actor);
Result<std::vector<Fact>> graph_facts(PostgresStore& s, std::string_view kg);

}  // namespace pg
}  // namespace tavrin::memory_server
