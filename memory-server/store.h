#pragma once
// Records and knowledge-graph facts, kept in one SQLite database or in PostgreSQL
// (store_postgres.h). The HTTP threads may call every function at once: reads run side by side on
// connections of their own, and each write is one transaction, committed before the function
// returns. On SQLite writes take turns; on PostgreSQL several servers may share the database.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::memory_server {

struct Store;
struct StoreCloser {
  void operator()(Store* store) const;
};
using StoreHandle = std::unique_ptr<Store, StoreCloser>;

// A value, or the reason there is none (`error` not empty).
template <typename T>
struct Result {
  T value{};
  std::string error;
  bool ok() const { return error.empty(); }
};

// Opens or creates the database: a SQLite file, or a PostgreSQL database named by a URL
// (postgresql://... or postgres://...), whose schema is created or migrated. Fails when another
// server holds the SQLite file.
Result<StoreHandle> open_store(const std::string& location);

enum class StoreBackend { Sqlite, Postgres };
StoreBackend store_backend(const Store& store);

// Whether a --db value names a PostgreSQL database rather than a file.
bool is_postgres_url(std::string_view location);

// Who changes the records, for PostgreSQL's audit table; SQLite keeps no audit.
struct Actor {
  std::int64_t key_id = 0;  // 0: no key of the database (the local key)
  std::string owner;
};

// A write's failure when the key it came with was revoked meanwhile: nothing was written.
inline constexpr std::string_view key_revoked_error = "the key was revoked";

struct NewRecord {
  std::string id;
  std::string kind;
  std::string text;
  std::string tags_json;  // compact JSON, kept as written
  std::string meta_json;
  std::int64_t ts = 0;
  std::optional<std::int64_t> ttl_days;
  std::string applies_to_json;  // the record's triggers as compact JSON; empty when it has none
};

struct StoredRecord {
  std::string ns;
  std::string id;
  std::string kind;
  std::string text;
  std::string tags_json;
  std::string meta_json;
  std::int64_t ts = 0;
  std::optional<std::int64_t> ttl_days;
  std::string applies_to_json;
  double score = 0;     // ranked results only
  std::int64_t seq = 0;  // arrival order, the timeline's tie-breaker and page cursor
};

// A place in the timeline: records strictly older than (ts, seq) come after it.
struct TimelineCursor {
  std::int64_t ts = 0;
  std::int64_t seq = 0;
};

struct NamespaceStats {
  std::int64_t record_count = 0;
  std::vector<std::pair<std::string, std::int64_t>> by_kind;  // by kind name
  std::optional<std::int64_t> oldest_ts;
  std::optional<std::int64_t> newest_ts;
};

// Stores all records or none. A record whose id is already stored in the namespace replaces it.
Result<std::size_t> write_records(Store& store, std::string_view ns,
                                  const std::vector<NewRecord>& records, std::int64_t now_ms,
                                  const Actor* actor = nullptr);

// Which records of a namespace a timeline holds; the empty filter holds every live record.
struct TimelineFilter {
  std::vector<std::string> kinds;  // any of these kinds; empty: every kind
  std::vector<std::string> tags;   // every one of these tags, exactly ("session:ID" for a session)
  std::optional<std::int64_t> since_ts;  // ts >= since_ts
  std::optional<std::int64_t> until_ts;  // ts < until_ts
  bool empty() const { return kinds.empty() && tags.empty() && !since_ts && !until_ts; }
};

// Newest first (by ts, then by arrival); after the cursor when one is given. Paging is by the
// cursor (keyset), so a page deep in a large namespace costs what the first one does.
Result<std::vector<StoredRecord>> timeline(Store& store, std::string_view ns, std::size_t limit,
                                           std::int64_t now_ms,
                                           std::optional<TimelineCursor> after = std::nullopt,
                                           const TimelineFilter& filter = {});

// Oldest first: the records of the filter strictly newer than the cursor.
Result<std::vector<StoredRecord>> newer_records(Store& store, std::string_view ns, std::size_t limit,
                                                std::int64_t now_ms, TimelineCursor from,
                                                const TimelineFilter& filter = {});

// What the viewer's pictures count: a record without its text, meta and triggers.
struct RecordOutline {
  std::string kind;
  std::int64_t ts = 0;
  std::string tags_json;
  std::string text_head;  // the text's first 64 bytes
};

// Calls `visit` for every live record of the filter, in no particular order.
Result<std::size_t> scan_records(Store& store, std::string_view ns, const TimelineFilter& filter,
                                 std::int64_t now_ms, const std::function<void(const RecordOutline&)>& visit);

Result<NamespaceStats> namespace_stats(Store& store, std::string_view ns, std::int64_t now_ms);

// The day of a time: days since the epoch, after adding `offset_ms` (a time zone's offset).
std::int64_t local_day(std::int64_t ts, std::int64_t offset_ms);

// How many live records of each kind fall on each local day: the first picture of the viewer.
struct KindDayCount {
  std::string kind;
  std::int64_t day = 0;
  std::int64_t count = 0;
};
Result<std::vector<KindDayCount>> count_by_kind_and_day(Store& store, std::string_view ns, std::int64_t offset_ms,
                                                        std::int64_t now_ms);

// Adds one kind's count and time range to the statistics (each backend reads them per kind).
void add_kind(NamespaceStats& stats, std::string kind, std::int64_t count, std::int64_t oldest_ts,
              std::int64_t newest_ts);

// Records of the given kinds (every kind when empty), newest first.
Result<std::vector<StoredRecord>> recent_records(Store& store, std::string_view ns,
                                                 const std::vector<std::string>& kinds,
                                                 std::size_t limit, std::int64_t now_ms);

// Records of the given kinds across the namespaces, best score first; records sharing no word
// with the text are left out. Only the text up to its 256th distinct word counts
// (runtime/query_words.h).
Result<std::vector<StoredRecord>> ranked_records(Store& store,
                                                 const std::vector<std::string>& namespaces,
                                                 std::string_view text,
                                                 const std::vector<std::string>& kinds,
                                                 std::size_t limit, std::int64_t now_ms);

// One live record, or nothing when the namespace holds no live record with that id.
Result<std::optional<StoredRecord>> find_record(Store& store, std::string_view ns, std::string_view id,
                                                std::int64_t now_ms);

// Deletes one record (from the database and the word index); returns whether it was there.
Result<bool> forget_record(Store& store, std::string_view ns, std::string_view id, const Actor* actor = nullptr);

// Deletes every record of the namespace; returns how many.
Result<std::size_t> forget_namespace(Store& store, std::string_view ns, const Actor* actor = nullptr);

struct NamespaceCount {
  std::string ns;
  std::int64_t records = 0;
  std::int64_t newest_ts = 0;
};

// Every namespace holding live records, by name.
Result<std::vector<NamespaceCount>> list_namespaces(Store& store, std::int64_t now_ms);

// The statistics of every namespace holding live records, by name, in one pass over the records.
Result<std::vector<std::pair<std::string, NamespaceStats>>> every_namespace_stats(Store& store, std::int64_t now_ms);

// Deletes records whose lifetime has ended; returns how many.
Result<std::size_t> purge_expired(Store& store, std::int64_t now_ms);

struct Fact {
  std::string subject;
  std::string predicate;
  std::string object;
};

struct AddedFacts {
  std::size_t added = 0;
  bool replayed = false;  // the idempotency key was seen before; nothing was added
};

// Adds the facts not yet in the graph. A repeated idempotency key adds nothing.
Result<AddedFacts> add_facts(Store& store, std::string_view kg, const std::vector<Fact>& facts,
                             const std::optional<std::string>& idempotency_key,
                             std::int64_t now_ms, const Actor* actor = nullptr);

// Every fact of the graph, newest first.
Result<std::vector<Fact>> graph_facts(Store& store, std::string_view kg);

}  // namespace tavrin::memory_server
