/*
 * Keeps memory records and knowledge-graph facts in one SQLite database, or hands every call to
 * the PostgreSQL store when opened with such a URL. Each namespace also has an in-memory word
 * index, built from every row at open and then kept in step by this process's own writes, which a
 * lock on the file keeps the only writes. Writes take one mutex on the single writing connection,
 * commit in an immediate transaction, queue their index changes under that mutex and apply them
 * after releasing it, under the namespace's exclusive lock. Reads borrow a pooled read-only
 * connection; ranking reads the index under its shared lock and then fetches the chosen rows by
 * seq.
 */
#include "store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <unordered_map>

#include "ranking.h"
#include "store_postgres.h"
#include "search_index.h"
#include "similarity.h"
#include "triggers.h"

namespace tavrin::memory_server {

// One SQLite connection with its cached statements; used by one thread at a time.
struct Connection {
  sqlite3* db = nullptr;
  // Keyed by the exact SQL text, so two queries that differ only in their number of placeholders
  // are cached as two statements.
  std::unordered_map<std::string, sqlite3_stmt*> statements;
};

// A change to a namespace's word index, queued in commit order.
struct IndexChange {
  // Clear empties the whole index; its other fields are then unused.
  enum { Add, Remove, Clear } op;
  // The record's row id; a replaced record gets a new seq, since its old row is deleted and a new
  // one inserted.
  std::int64_t seq = 0;
  std::string kind;
  // Add only: milliseconds since the epoch, or never_expires.
  std::int64_t expires_at = 0;
  std::string text;  // Add: the new record's text; Remove: the removed record's text
  std::string applies_to_json;  // Add: the new record's triggers, empty for none
};

// One namespace's word index. A query ranks under the shared lock; writes queue their changes
// and apply them under the exclusive lock, so a long query holds up writes to its own
// namespace only, and never the writer of another.
struct IndexSlot {
  // Shared by ranking queries, exclusive while queued changes are applied.
  std::shared_mutex mu;
  NamespaceIndex index;
  // Guards queued alone and is held only briefly, so writers can queue while a query holds mu.
  std::mutex queue_mu;
  std::vector<IndexChange> queued;
};

// Reads run on connections of their own, side by side and beside the writer, which WAL allows;
// writes take turns on the one writing connection.
struct Store {
  // Set when the store was opened with a PostgreSQL URL: every function below then hands the
  // call to store_postgres.cpp, and nothing else of this struct is used.
  PostgresStore* postgres = nullptr;
  // The database file, opened again read-only for each new reading connection.
  std::string path;
  int lock_fd = -1;  // holds the flock that keeps a second server out
  // Serialises every write on writer and the queueing of its index changes, so each queue follows
  // commit order.
  std::mutex write_mu;
  Connection writer;
  std::mutex readers_mu;
  // Connections handed back by finished reads, reused last in first out; the pool grows to the
  // largest number of reads run at once.
  std::vector<std::unique_ptr<Connection>> idle_readers;
  std::mutex slots_mu;  // the map only
  // Entries are made on first load or write and are not removed here; callers keep a shared_ptr
  // copy, so they use a slot after releasing slots_mu.
  std::unordered_map<std::string, std::shared_ptr<IndexSlot>> slots;
};

namespace {

// Milliseconds in a day, used both for ttl_days and for day buckets.
constexpr std::int64_t ms_per_day = 86'400'000;

// Run inside one immediate transaction at open; IF NOT EXISTS leaves an existing database as it
// is. ns and kg are blobs, so names are compared byte for byte, and UNIQUE (ns, id) keeps one row
// per id in a namespace. AUTOINCREMENT keeps a deleted row's seq from being given to a later row,
// so a seq removed from an index never names a newer record.
const char* const schema_sql = R"sql(
CREATE TABLE IF NOT EXISTS records (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  ns BLOB NOT NULL,
  id TEXT NOT NULL,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  tags TEXT NOT NULL,
  meta TEXT NOT NULL,
  ts INTEGER NOT NULL,
  ttl_days INTEGER,
  expires_at INTEGER,
  UNIQUE (ns, id)
);
-- Serves the timeline and queries by kind alike: one index less to write per record.
CREATE INDEX IF NOT EXISTS records_by_time ON records (ns, ts, seq);
-- The counts, first and newest record by namespace and kind, read from this index alone: the
-- viewer's first page waits on them, and a pass over the records themselves reads every text.
CREATE INDEX IF NOT EXISTS records_by_kind ON records (ns, kind, ts, expires_at);
CREATE INDEX IF NOT EXISTS records_by_expiry ON records (expires_at) WHERE expires_at IS NOT NULL;
CREATE TABLE IF NOT EXISTS facts (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  kg BLOB NOT NULL,
  subject TEXT NOT NULL,
  predicate TEXT NOT NULL,
  object TEXT NOT NULL,
  added_at INTEGER NOT NULL,
  UNIQUE (kg, subject, predicate, object)
);
CREATE TABLE IF NOT EXISTS fact_batches (
  kg BLOB NOT NULL,
  idempotency_key TEXT NOT NULL,
  added INTEGER NOT NULL,
  added_at INTEGER NOT NULL,
  PRIMARY KEY (kg, idempotency_key)
);
)sql";

// Gives "what: message", with the connection's latest SQLite message.
std::string db_error(sqlite3* db, std::string_view what) {
  return std::string(what) + ": " + sqlite3_errmsg(db);
}

// A cached prepared statement, reset and cleared when the guard ends.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  explicit Statement(sqlite3_stmt* s) : stmt(s) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // Resetting ends any step in progress and clearing drops the bound values, so the next user of
  // this cached statement starts clean; the statement itself stays cached until close_connection
  // finalizes it.
  ~Statement() {
    if (stmt) {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
    }
  }
  void bind_blob(int i, std::string_view v) {
    // An empty view binds a zero-length blob and not a null pointer, which SQLite would bind as
    // NULL and which ns = ? would never match. SQLITE_TRANSIENT makes SQLite copy the bytes, so
    // the view need not outlive the call.
    sqlite3_bind_blob(stmt, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void bind_text(int i, std::string_view v) {
    sqlite3_bind_text(stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void bind_int(int i, std::int64_t v) { sqlite3_bind_int64(stmt, i, v); }
  void bind_null(int i) { sqlite3_bind_null(stmt, i); }
  std::string column_text(int i) {
    // Read as a blob, so the bytes come back unconverted whether the column holds text or a blob,
    // zero bytes included; a NULL column gives an empty string.
    const void* p = sqlite3_column_blob(stmt, i);
    int n = sqlite3_column_bytes(stmt, i);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
  }
  std::int64_t column_int(int i) { return sqlite3_column_int64(stmt, i); }
  bool column_is_null(int i) { return sqlite3_column_type(stmt, i) == SQLITE_NULL; }
};

// Returns the cached statement for this exact text, or prepares and caches it; on failure nothing
// is cached and nullptr comes back, which Statement's destructor accepts and callers check through
// stmt. PERSISTENT tells SQLite the statement is kept for reuse.
sqlite3_stmt* prepare(Connection& s, const std::string& sql) {
  auto it = s.statements.find(sql);
  if (it != s.statements.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(s.db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
    return nullptr;
  s.statements.emplace(sql, stmt);
  return stmt;
}

// Runs one or more statements that return no rows; any error fails the call, and its message stays
// on the connection for db_error.
bool exec(Connection& s, const char* sql) { return sqlite3_exec(s.db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Finalizes every cached statement before closing, since sqlite3_close refuses a connection with
// unfinalized statements; also used on a connection whose open failed, whose handle must still be
// closed.
void close_connection(Connection& c) {
  for (auto& [sql, stmt] : c.statements) sqlite3_finalize(stmt);
  c.statements.clear();
  sqlite3_close(c.db);
  c.db = nullptr;
}

// A reading connection for the length of one call: an idle one, or a new one.
struct Reader {
  Store& store;
  std::unique_ptr<Connection> c;
  std::string error;  // not empty when no connection could be opened
  // Prefers the most recently returned idle connection, so a run of reads reuses a few connections
  // with their statement caches.
  explicit Reader(Store& s) : store(s) {
    {
      std::lock_guard lock(store.readers_mu);
      if (!store.idle_readers.empty()) {
        c = std::move(store.idle_readers.back());
        store.idle_readers.pop_back();
        return;
      }
    }
    c = std::make_unique<Connection>();
    // Read-only and without SQLite's own mutex: a connection is used by one thread at a time,
    // since the pool hands each to one Reader.
    if (sqlite3_open_v2(store.path.c_str(), &c->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      // On failure SQLite may still hand back a handle holding the message; only when none was
      // allocated is memory named as the cause.
      error = c->db ? db_error(c->db, "opening " + store.path) : "opening " + store.path + ": out of memory";
      close_connection(*c);
      c.reset();
      return;
    }
    // Waits up to two seconds on a locked database before a step reports busy.
    sqlite3_busy_timeout(c->db, 2000);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  // A connection that never opened is not pooled; an opened one goes back, with its cached
  // statements, for the next read.
  ~Reader() {
    if (!c) return;
    std::lock_guard lock(store.readers_mu);
    store.idle_readers.push_back(std::move(c));
  }
};

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
struct Transaction {
  Connection& s;
  bool open = false;
  // IMMEDIATE takes the database's write lock at once, so a competing writer waits here, up to the
  // busy timeout, and does not fail later at its first write.
  explicit Transaction(Connection& connection) : s(connection) { open = exec(s, "BEGIN IMMEDIATE"); }
  bool commit() {
    if (!open) return false;
    // A failed COMMIT leaves open set, so the destructor still rolls back.
    if (!exec(s, "COMMIT")) return false;
    open = false;
    return true;
  }
  ~Transaction() {
    // Every early return in the callers ends here, undoing whatever rows the transaction had
    // changed.
    if (open) exec(s, "ROLLBACK");
  }
};

// n bind markers: n = 3 gives "?,?,?"; n = 0 gives an empty string, so callers add an IN list only
// for a non-empty set.
std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out;
}

// The column order read_record reads by position; every SELECT that feeds read_record starts with
// these.
const char* const record_columns = "id, kind, text, tags, meta, ts, ttl_days, ns, seq, applies_to";

StoredRecord read_record(Statement& q) {
  StoredRecord r;
  r.id = q.column_text(0);
  r.kind = q.column_text(1);
  r.text = q.column_text(2);
  r.tags_json = q.column_text(3);
  r.meta_json = q.column_text(4);
  r.ts = q.column_int(5);
  // A NULL ttl_days or applies_to leaves that field as default-constructed rather than zero or an
  // empty text.
  if (!q.column_is_null(6)) r.ttl_days = q.column_int(6);
  r.ns = q.column_text(7);
  r.seq = q.column_int(8);
  if (!q.column_is_null(9)) r.applies_to_json = q.column_text(9);
  return r;
}

// Looks up without creating: a namespace never loaded or written has no slot, and ranking then
// finds nothing in it.
std::shared_ptr<IndexSlot> find_slot(Store& s, const std::string& ns) {
  std::lock_guard lock(s.slots_mu);
  auto it = s.slots.find(ns);
  return it == s.slots.end() ? nullptr : it->second;
}

// Creates the slot on first use; operator[] inserts a null pointer that is then filled.
std::shared_ptr<IndexSlot> slot_for(Store& s, const std::string& ns) {
  std::lock_guard lock(s.slots_mu);
  std::shared_ptr<IndexSlot>& slot = s.slots[ns];
  if (!slot) slot = std::make_shared<IndexSlot>();
  return slot;
}

// A removal recomputes the features of the removed text, so the index takes away what index_add
// counted for it; this needs text_features to give the same features for the same text every time.
void apply_change(NamespaceIndex& index, const IndexChange& change) {
  switch (change.op) {
    case IndexChange::Add:
      index_add(index, change.seq, change.kind, change.expires_at, text_features(change.text),
                stored_triggers(change.applies_to_json));
      return;
    case IndexChange::Remove: index_remove(index, change.seq, text_features(change.text)); return;
    case IndexChange::Clear: index = NamespaceIndex{}; return;
  }
}

// Queues committed changes in commit order; called under the write lock.
void queue_changes(Store& s, const std::string& ns, std::vector<IndexChange> changes) {
  // With nothing to queue, no slot is made for a namespace that has none.
  if (changes.empty()) return;
  std::shared_ptr<IndexSlot> slot = slot_for(s, ns);
  std::lock_guard lock(slot->queue_mu);
  for (IndexChange& change : changes) slot->queued.push_back(std::move(change));
}

// Applies every queued change of the namespace; called after the write lock is released, so that
// waiting for a query of this namespace holds up no write to another. Whoever gets the exclusive
// lock first applies all that is queued, in order.
void apply_queued(Store& s, const std::string& ns) {
  // No slot means nothing was ever queued for this namespace.
  std::shared_ptr<IndexSlot> slot = find_slot(s, ns);
  if (!slot) return;
  // The exclusive lock is taken before the queue is emptied: when two writers queue and the first
  // gets the lock, it applies both changes, and the second then finds the queue empty, so each
  // change is applied once and in queue order.
  std::unique_lock lock(slot->mu);
  std::vector<IndexChange> changes;
  {
    std::lock_guard queue_lock(slot->queue_mu);
    // Swapping leaves the queue empty, so new writers can queue while the changes below are
    // applied.
    changes.swap(slot->queued);
  }
  for (const IndexChange& change : changes) apply_change(slot->index, change);
}

// Databases written before records had triggers get their column.
std::string add_applies_to_column(Store& s) {
  sqlite3_stmt* probe = nullptr;
  // Preparing a select of the column fails when the column is missing; the probe is finalized at
  // once and only its result code kept.
  int rc = sqlite3_prepare_v2(s.writer.db, "SELECT applies_to FROM records LIMIT 0", -1, &probe, nullptr);
  sqlite3_finalize(probe);
  if (rc == SQLITE_OK) return {};
  // schema_sql has no applies_to column, so every database, new or old, gets it here; any other
  // failure to prepare the probe also leads to the ALTER.
  return exec(s.writer, "ALTER TABLE records ADD COLUMN applies_to TEXT") ? std::string() : db_error(s.writer.db, "adding applies_to");
}

// Builds the word index of every namespace in one pass over the records.
std::string load_indexes(Store& s) {
  // Runs on the writing connection before any reader exists; ORDER BY seq adds each namespace's
  // records in insertion order, the order later writes add them in.
  Statement q(prepare(s.writer, "SELECT ns, seq, kind, text, expires_at, applies_to FROM records ORDER BY seq"));
  if (!q.stmt) return db_error(s.writer.db, "prepare");
  int rc;
  while ((rc = sqlite3_step(q.stmt)) == SQLITE_ROW) {
    // A NULL expiry means the record never expires.
    std::int64_t expires = q.column_is_null(4) ? never_expires : q.column_int(4);
    // Expired rows are loaded too, each with its expiry time; a NULL applies_to gives no triggers.
    index_add(slot_for(s, q.column_text(0))->index, q.column_int(1), q.column_text(2), expires,
              text_features(q.column_text(3)), q.column_is_null(5) ? std::vector<Trigger>() : stored_triggers(q.column_text(5)));
  }
  // A full pass ends at DONE; any other code fails the open.
  return rc == SQLITE_DONE ? std::string() : db_error(s.writer.db, "reading records");
}

Result<std::vector<StoredRecord>> rank_in_namespace(Store& s, Connection& c, const std::string& ns,
                                                    const RankQuery& query, const std::vector<std::string>& kinds,
                                                    std::size_t limit, std::int64_t now_ms) {
  // A namespace with no slot has nothing to rank: an empty list and no error.
  std::shared_ptr<IndexSlot> slot = find_slot(s, ns);
  if (!slot) return {{}, {}};
  // Held until the function returns, so the index, its document frequencies and live_records stay
  // as one through scoring; writers of this namespace wait in apply_queued meanwhile.
  std::shared_lock lock(slot->mu);
  const NamespaceIndex& index = slot->index;
  // A record whose trigger matches the call is certain; the others are scored by their words.
  std::vector<std::int64_t> triggered = index_trigger_matches(index, query.call, kinds, now_ms, limit);
  // Triggered records come first, then word candidates not already among them, so no seq is
  // fetched twice; the find is linear in the number of triggered records.
  std::vector<std::int64_t> seqs = triggered;
  for (std::int64_t seq : index_candidates(index, query.features, kinds, now_ms, candidate_count(limit)))
    if (std::find(triggered.begin(), triggered.end(), seq) == triggered.end()) seqs.push_back(seq);

  std::vector<StoredRecord> candidates;
  // One statement, reset after each seq, fetches the candidates in the order chosen above.
  Statement q(prepare(c, std::string("SELECT ") + record_columns + " FROM records WHERE seq = ?"));
  if (!q.stmt) return {{}, db_error(c.db, "prepare")};
  for (std::int64_t seq : seqs) {
    q.bind_int(1, seq);
    int rc = sqlite3_step(q.stmt);
    // A seq whose row a committed delete has removed, while its Remove still waits for this shared
    // lock, gives no row and is skipped.
    if (rc == SQLITE_ROW) candidates.push_back(read_record(q));
    else if (rc != SQLITE_DONE) return {{}, db_error(c.db, "reading records")};
    sqlite3_reset(q.stmt);
  }
  // Document frequencies come from the same locked index as the candidates, so query and records
  // are weighed with one set of statistics.
  auto df = [&](std::uint64_t key) { return index_document_frequency(index, key); };
  // live_records is the number of documents for the inverse document frequency.
  return {score_records(query, std::move(candidates), triggered, index.live_records, df, limit), {}};
}

}  // namespace

// Closes the PostgreSQL store, the idle readers and the writer, and the lock file last.
void StoreCloser::operator()(Store* store) const {
  if (!store) return;
  if (store->postgres) close_postgres_store(store->postgres);
  for (auto& reader : store->idle_readers) close_connection(*reader);
  close_connection(store->writer);
  // After SQLite's own descriptors: closing another descriptor of the file earlier would drop
  // the POSIX locks SQLite holds on it.
  if (store->lock_fd >= 0) ::close(store->lock_fd);
  delete store;
}

StoreBackend store_backend(const Store& s) { return s.postgres ? StoreBackend::Postgres : StoreBackend::Sqlite; }

PostgresStore* postgres_store(Store& s) { return s.postgres; }

Result<StoreHandle> open_store(const std::string& path) {
  // A PostgreSQL URL gives a Store holding only the PostgreSQL handle; no SQLite field is set.
  if (is_postgres_url(path)) {
    auto opened = open_postgres_store(path);
    if (!opened.ok()) return {nullptr, opened.error};
    StoreHandle s(new Store);
    s->postgres = opened.value;
    return {std::move(s), {}};
  }
  StoreHandle s(new Store);
  s->path = path;
  // NOMUTEX: the writer is used only under write_mu, or at open before any other thread can reach
  // it.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &s->writer.db, flags, nullptr) != SQLITE_OK) {
    std::string error = s->writer.db ? db_error(s->writer.db, "opening " + path) : "opening " + path + ": out of memory";
    return {nullptr, error};
  }
  sqlite3_busy_timeout(s->writer.db, 2000);
  // The in-memory indexes follow this process's writes only, so no other process may write the
  // database while this one serves it: a lock on the file keeps a second server out. (SQLite's
  // exclusive locking mode would keep out this server's own reading connections too.)
  s->lock_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // LOCK_NB fails at once instead of waiting when another process holds the lock; a file that
  // cannot be opened is reported the same way.
  if (s->lock_fd < 0 || ::flock(s->lock_fd, LOCK_EX | LOCK_NB) != 0)
    return {nullptr, "locking " + path + " (is another server using it?)"};
  // WAL: readers go on beside the writer and beside each other. With synchronous=NORMAL a
  // commit is in the log before the answer leaves, so an acknowledged write survives the
  // process being killed.
  if (!exec(s->writer, "PRAGMA journal_mode = WAL") || !exec(s->writer, "PRAGMA synchronous = NORMAL") ||
      !exec(s->writer, "PRAGMA foreign_keys = ON"))
    return {nullptr, db_error(s->writer.db, "configuring " + path)};
  // The schema is created in an immediate transaction, so a database another writer holds fails
  // here after the busy timeout, and a failed schema is rolled back whole.
  if (!exec(s->writer, "BEGIN IMMEDIATE"))
    return {nullptr, db_error(s->writer.db, "locking " + path + " (is another server using it?)")};
  if (!exec(s->writer, schema_sql)) {
    std::string error = db_error(s->writer.db, "creating tables in " + path);
    exec(s->writer, "ROLLBACK");
    return {nullptr, error};
  }
  if (!exec(s->writer, "COMMIT")) return {nullptr, db_error(s->writer.db, "creating tables in " + path)};
  if (std::string error = add_applies_to_column(*s); !error.empty()) return {nullptr, error + " in " + path};
  // Built only once the schema and column are in place, so the index covers every stored row.
  if (std::string error = load_indexes(*s); !error.empty()) return {nullptr, error};
  return {std::move(s), {}};
}

Result<std::size_t> write_records(Store& s, std::string_view ns, const std::vector<NewRecord>& records,
                                  std::int64_t now_ms, const Actor* actor) {
  if (s.postgres) return pg::write_records(*s.postgres, ns, records, now_ms, actor);
  {
    // Held through commit and queueing, so concurrent writes queue their changes in commit order;
    // released before apply_queued.
    std::lock_guard lock(s.write_mu);
    Connection& c = s.writer;
    // Index changes in the order the rows changed: a later record in the same request may
    // replace an earlier one.
    std::vector<IndexChange> changes;
    {
      Transaction tx(c);
      if (!tx.open) return {0, db_error(c.db, "begin")};
      for (const NewRecord& r : records) {
        // These guards last one pass of the loop, so each cached statement is reset before the
        // next record reuses it.
        Statement old(prepare(c, "SELECT seq, text FROM records WHERE ns = ? AND id = ?"));
        Statement del(prepare(c, "DELETE FROM records WHERE seq = ?"));
        Statement ins(prepare(c,
                              "INSERT INTO records (ns, id, kind, text, tags, meta, ts, ttl_days, expires_at, applies_to) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        if (!old.stmt || !del.stmt || !ins.stmt) return {0, db_error(c.db, "prepare")};
        old.bind_blob(1, ns);
        old.bind_text(2, r.id);
        int rc = sqlite3_step(old.stmt);
        // An existing record with this id is replaced: its old text is queued for removal and its
        // row deleted, and the insert below gives it a new seq.
        if (rc == SQLITE_ROW) {
          std::int64_t old_seq = old.column_int(0);
          changes.push_back({IndexChange::Remove, old_seq, {}, 0, old.column_text(1), {}});
          // Reset before the delete, so the select over this row has ended before the row goes.
          sqlite3_reset(old.stmt);
          del.bind_int(1, old_seq);
          if (sqlite3_step(del.stmt) != SQLITE_DONE) return {0, db_error(c.db, "replacing record")};
        } else if (rc != SQLITE_DONE) {
          return {0, db_error(c.db, "reading records")};
        }
        ins.bind_blob(1, ns);
        ins.bind_text(2, r.id);
        ins.bind_text(3, r.kind);
        ins.bind_text(4, r.text);
        ins.bind_text(5, r.tags_json);
        ins.bind_text(6, r.meta_json);
        ins.bind_int(7, r.ts);
        if (r.ttl_days) {
          ins.bind_int(8, *r.ttl_days);
          // Expiry counts from the write, not from the record's ts: ttl_days 2 at now_ms 1'000
          // gives 1'000 + 2 × 86'400'000 = 172'801'000. A ttl of 0 gives now_ms itself, which the
          // live filter expires_at > now already leaves out.
          ins.bind_int(9, now_ms + *r.ttl_days * ms_per_day);
        } else {
          ins.bind_null(8);
          ins.bind_null(9);
        }
        // An empty trigger list is stored as NULL, which read_record and load_indexes read as
        // none.
        if (r.applies_to_json.empty()) ins.bind_null(10);
        else ins.bind_text(10, r.applies_to_json);
        if (sqlite3_step(ins.stmt) != SQLITE_DONE) return {0, db_error(c.db, "writing record")};
        // The same expiry as bound to the row, so the index and the table agree.
        std::int64_t expires = r.ttl_days ? now_ms + *r.ttl_days * ms_per_day : never_expires;
        // last_insert_rowid gives the seq of the row just inserted, as only this thread writes on
        // the connection now.
        changes.push_back({IndexChange::Add, sqlite3_last_insert_rowid(c.db), r.kind, expires, r.text, r.applies_to_json});
      }
      // After a failed commit nothing is queued, so the index never holds rows that were rolled
      // back.
      if (!tx.commit()) return {0, db_error(c.db, "commit")};
    }
    // The index changes only once the records are safely stored.
    queue_changes(s, std::string(ns), std::move(changes));
  }
  // Runs without write_mu, so waiting here for a long query of this namespace holds up no other
  // writer.
  apply_queued(s, std::string(ns));
  // Counts every record given, replaced ones included.
  return {records.size(), {}};
}

namespace {

// A tag as the tags column holds it: the service writes tags as compact JSON, so a record that
// carries the tag holds this text. Found by instr first, then confirmed element by element.
std::string quoted_tag(const std::string& tag) {
  // dump(-1) gives the compact form with its quotes, so the tag build becomes "build";
  // ensure_ascii false keeps non-ASCII bytes as they are, and bytes that are not UTF-8 are
  // replaced instead of throwing.
  return nlohmann::ordered_json(tag).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The conditions of a filter, after "ns = ? AND <live>"; bind_filter binds them in this order.
std::string filter_sql(const TimelineFilter& f) {
  std::string sql;
  // Empty kinds or tags add no condition, so an empty filter selects every live record.
  if (!f.kinds.empty()) sql += " AND kind IN (" + placeholders(f.kinds.size()) + ")";
  for (std::size_t i = 0; i < f.tags.size(); ++i)
    sql += " AND instr(tags, ?) > 0 AND EXISTS (SELECT 1 FROM json_each(records.tags) WHERE json_each.value = ?)";
  // since is inclusive, until exclusive.
  if (f.since_ts) sql += " AND ts >= ?";
  if (f.until_ts) sql += " AND ts < ?";
  return sql;
}

// Binds from marker i in the order filter_sql writes them and returns the next free marker, so
// callers bind what follows from there.
int bind_filter(Statement& q, int i, const TimelineFilter& f) {
  for (const std::string& k : f.kinds) q.bind_text(i++, k);
  for (const std::string& t : f.tags) {
    q.bind_text(i++, quoted_tag(t));
    q.bind_text(i++, t);
  }
  if (f.since_ts) q.bind_int(i++, *f.since_ts);
  if (f.until_ts) q.bind_int(i++, *f.until_ts);
  return i;
}

// One page of a filtered timeline: older than the cursor newest first, or newer than it oldest first.
Result<std::vector<StoredRecord>> timeline_page(Store& s, std::string_view ns, std::size_t limit, std::int64_t now_ms,
                                                std::optional<TimelineCursor> cursor, bool newer,
                                                const TimelineFilter& filter) {
  Reader reader(s);
  if (!reader.c) return {{}, reader.error};
  Connection& c = *reader.c;
  // Only live records: a NULL expiry never expires, and an expiry equal to now has passed.
  std::string sql = std::string("SELECT ") + record_columns +
                    " FROM records WHERE ns = ? AND (expires_at IS NULL OR expires_at > ?)" + filter_sql(filter);
  // The bound on ts alone lets the index seek straight to the cursor; written as one OR, the
  // search would walk every newer record of the namespace first, so deep pages would cost more.
  if (cursor) sql += newer ? " AND ts >= ? AND (ts > ? OR seq > ?)" : " AND ts <= ? AND (ts < ? OR seq < ?)";
  // seq breaks ties of equal ts, so the order is total and no row is skipped or repeated between
  // pages.
  sql += newer ? " ORDER BY ts ASC, seq ASC LIMIT ?" : " ORDER BY ts DESC, seq DESC LIMIT ?";
  Statement q(prepare(c, sql));
  if (!q.stmt) return {{}, db_error(c.db, "prepare")};
  int i = 1;
  q.bind_blob(i++, ns);
  q.bind_int(i++, now_ms);
  i = bind_filter(q, i, filter);
  // The cursor binds its ts twice and its seq once, for the three markers; an older page takes
  // rows strictly before (ts, seq): with a cursor at ts 500, seq 42, rows (500, 41) and (499, 90)
  // pass and (500, 42) does not.
  if (cursor) {
    q.bind_int(i++, cursor->ts);
    q.bind_int(i++, cursor->ts);
    q.bind_int(i++, cursor->seq);
  }
  // limit is the last marker, after every filter and cursor marker.
  q.bind_int(i, static_cast<std::int64_t>(limit));
  std::vector<StoredRecord> out;
  int rc;
  while ((rc = sqlite3_step(q.stmt)) == SQLITE_ROW) out.push_back(read_record(q));
  if (rc != SQLITE_DONE) return {{}, db_error(c.db, "reading records")};
  return {std::move(out), {}};
}

}  // namespace

Result<std::vector<StoredRecord>> timeline(Store& s, std::string_view ns, std::size_t limit, std::int64_t now_ms,
                                           std::optional<TimelineCursor> after, const TimelineFilter& filter) {
  if (s.postgres) return pg::timeline(*s.postgres, ns, limit, now_ms, after, filter);
  // With no cursor and no filter, the first page is the same query as the newest records of every
  // kind.
  if (!after && filter.empty()) return recent_records(s, ns, {}, limit, now_ms);
  return timeline_page(s, ns, limit, now_ms, after, false, filter);
}

Result<std::vector<StoredRecord>> newer_records(Store& s, std::string_view ns, std::size_t limit, std::int64_t now_ms,
                                                TimelineCursor from, const TimelineFilter& filter) {
  if (s.postgres) return pg::newer_records(*s.postgres, ns, limit, now_ms, from, filter);
  // Newer pages are oldest first, starting just after the cursor.
  return timeline_page(s, ns, limit, now_ms, from, true, filter);
}

Result<std::size_t> scan_records(Store& s, std::string_view ns, const TimelineFilter& filter, std::int64_t now_ms,
                                 const std::function<void(const RecordOutline&)>& visit) {
  if (s.postgres) return pg::scan_records(*s.postgres, ns, filter, now_ms, visit);
  Reader reader(s);
  if (!reader.c) return {0, reader.error};
  Connection& c = *reader.c;
  // Only the first 64 characters of each text are read; SQLite's substr counts characters for text
  // values.
  Statement q(prepare(c, "SELECT kind, ts, tags, substr(text, 1, 64) FROM records WHERE ns = ? AND "
                         "(expires_at IS NULL OR expires_at > ?)" + filter_sql(filter)));
  if (!q.stmt) return {0, db_error(c.db, "prepare")};
  q.bind_blob(1, ns);
  q.bind_int(2, now_ms);
  bind_filter(q, 3, filter);
  std::size_t count = 0;
  // One outline is reused for every row, so a visitor keeps only what it copies.
  RecordOutline outline;
  int rc;
  while ((rc = sqlite3_step(q.stmt)) == SQLITE_ROW) {
    outline.kind = q.column_text(0);
    outline.ts = q.column_int(1);
    outline.tags_json = q.column_text(2);
    outline.text_head = q.column_text(3);
    visit(outline);
    ++count;
  }
  if (rc != SQLITE_DONE) return {0, db_error(c.db, "reading records")};
  return {count, {}};
}

std::int64_t local_day(std::int64_t ts, std::int64_t offset_ms) {
  std::int64_t t = ts + offset_ms;
  // Division truncates toward zero, so a negative time with a remainder moves down one day: t = -1
  // gives 0 - 1 = -1, and t = -86'400'000 gives -1 exactly. offset_ms is added first, so 3'600'000
  // moves the day boundary one hour.
  return t / ms_per_day - (t % ms_per_day < 0);  // days before the epoch count down from -1
}

Result<std::vector<KindDayCount>> count_by_kind_and_day(Store& s, std::string_view ns, std::int64_t offset_ms,
                                                        std::int64_t now_ms) {
  std::vector<KindDayCount> out;
  if (s.postgres) {
    // Ordered by kind, then day, the order the SQLite path yields.
    std::map<std::pair<std::string, std::int64_t>, std::int64_t> counts;
    auto scanned = pg::scan_records(*s.postgres, ns, {}, now_ms, [&](const RecordOutline& r) {
      ++counts[{r.kind, local_day(r.ts, offset_ms)}];
    });
    if (!scanned.ok()) return {{}, scanned.error};
    for (const auto& [key, n] : counts) out.push_back({key.first, key.second, n});
    return {std::move(out), {}};
  }
  Reader reader(s);
  if (!reader.c) return {{}, reader.error};
  Connection& c = *reader.c;
  // From the index of kinds and times alone, in its order (by kind, then time), so that each day's
  // records of a kind come one after another: no record's text is read, and nothing is sorted.
  Statement q(prepare(c, "SELECT kind, ts FROM records INDEXED BY records_by_kind "
                         "WHERE ns = ? AND (expires_at IS NULL OR expires_at > ?)"));
  if (!q.stmt) return {{}, db_error(c.db, "prepare")};
  q.bind_blob(1, ns);
  q.bind_int(2, now_ms);
  int rc;
  while ((rc = sqlite3_step(q.stmt)) == SQLITE_ROW) {
    // The view points into SQLite's buffer, valid only until the next step; a group's kind is
    // copied into a std::string when the group starts.
    std::string_view kind(reinterpret_cast<const char*>(sqlite3_column_text(q.stmt, 0)),
                          static_cast<std::size_t>(sqlite3_column_bytes(q.stmt, 0)));
    std::int64_t day = local_day(q.column_int(1), offset_ms);
    // The index order keeps each (kind, day) run together, since the day never decreases as ts
    // grows; a new group starts whenever kind or day differs from the last.
    if (out.empty() || out.back().day != day || out.back().kind != kind) out.push_back({std::string(kind), day, 0});
    ++out.back().count;
  }
  if (rc != SQLITE_DONE) return {{}, db_error(c.db, "reading records")};
  return {std::move(out), {}};
}

Result<std::vector<StoredRecord>> recent_records(Store& s, std::string_view ns,
                                                 const std::vector<std::string>& kinds, std::size_t limit,
                                                 std::int64_t now_ms) {
  if (s.postgres) return pg::recent_records(*s.postgres, ns, kinds, limit, now_ms);
  Reader reader(s);
  if (!reader.c) return {{}, reader.error};
  Connection& c = *reader.c;
  std::string sql = std::string("SELECT ") + record_columns +
                    " FROM records WHERE ns = ? AND (expires_at IS NULL OR expires_at > ?)";
  // Empty kinds means every kind.
  if (!kinds.empty()) sql += " AND kind IN (" + placeholders(kinds.size()) + ")";
  sql += " ORDER BY ts DESC, seq DESC LIMIT ?";
  Statement q(prepare(c, sql));
  if (!q.stmt) return {{}, db_error(c.db, "prepare")};
  int i = 1;
  q.bind_blob(i++, ns);
  q.bind_int(i++, now_ms);
  for (const std::string& k : kinds) q.bind_text(i++, k);
  q.bind_int(i, static_cast<std::int64_t>(limit));
  std::vector<StoredRecord> out;
  int rc;
  while ((rc = sqlite3_step(q.stmt)) == SQLITE_ROW) out.push_back(read_record(q));
  if (rc != SQLITE_DONE) return {{}, db_error(c.db, "reading records")};
  return {std::move(out), {}};
}

// Folds one kind's row into the stats: counts add up, and the first kind sets the oldest and
// newest times, which later kinds can only widen.
void add_kind(NamespaceStats& st, std::string kind, std::int64_t count, std::int64_t oldest_ts,
              std::int64_t newest_ts) {
  st.by_kind.emplace_back(std::move(kind), count);
  st.record_count += count;
  st.oldest_ts = st.oldest_ts ? std::min(*st.oldest_ts, oldest_ts) : oldest_ts;
  st.newest_ts = st.newest_ts ? std::max(*st.newest_ts, newest_ts) : newest_ts;
}

Result<NamespaceStats> namespace_stats(Store& s, std::string_view ns, std::int64_t now_ms) {
  if (s.postgres) return pg::namespace_stats(*s.postgres, ns, now_ms);
  Reader reader(s);
  if (!reader.c) return {{}, reader.error};
  Connection& c = *reader.c;
  Statement q(prepare(c,
                      "SELECT kind, COUNT(*), MIN(ts), MAX(ts) FROM records "
                      "WHERE ns = ? AND (expires_at IS NULL OR expires_at > ?) GROUP BY kind ORDER BY kind"));
  if (!q.stmt) return {{}, db_error(c.db, "prepare")};
  q.bind_blob(1, ns);
  q.bind_int(2, now_ms);
  // A namespace with no live record gives empty stats with no times set.
  NamespaceStats st;
  int rc;
  while ((rc = sqlite3_step(q.stmt)) == SQLITE_ROW) {
    add_kind(st, q.column_text(0), q.column_int(1), q.column_int(2), q.column_int(3));
  }
  if (rc != SQLITE_DONE) return {{}, db_error(c.db, "reading records")};
  return {std::move(st), {}};
}

Result<std::vector<StoredRecord>> ranked_records(Store& s, const std::vector<std::string>& namespaces,
                                                 std::string_view text, const std::vector<std::string>& kinds,
                                                 std::size_t limit, std::int64_t now_ms) {
  if (s.postgres) return pg::ranked_records(*s.postgres, namespaces, text, kinds, limit, now_ms);
  // The query's features are computed once and reused for every namespace.
  const RankQuery query = rank_query(text);
  Reader reader(s);
  if (!reader.c) return {{}, reader.error};
  std::vector<StoredRecord> all;
  for (const std::string& ns : namespaces) {
    // Each namespace is ranked with the same limit on one reading connection; merge_ranked then
    // keeps limit records of them all.
    auto part = rank_in_namespace(s, *reader.c, ns, query, kinds, limit, now_ms);
    if (!part.ok()) return {{}, part.error};
    for (StoredRecord& r : part.value) all.push_back(std::move(r));
  }
  merge_ranked(all, limit);
  return {std::move(all), {}};
}

Result<std::optional<StoredRecord>> find_record(Store& s, std::string_view ns, std::string_view id,
                                                std::int64_t now_ms) {
  if (s.postgres) return pg::find_record(*s.postgres, ns, id, now_ms);
  Reader reader(s);
  if (!reader.c) return {{}, reader.error};
  Connection& c = *reader.c;
  Statement q(prepare(c, std::string("SELECT ") + record_columns +
                             " FROM records WHERE ns = ? AND id = ? AND (expires_at IS NULL OR expires_at > ?)"));
  if (!q.stmt) return {{}, db_error(c.db, "prepare")};
  q.bind_blob(1, ns);
  q.bind_text(2, id);
  q.bind_int(3, now_ms);
  int rc = sqlite3_step(q.stmt);
  if (rc == SQLITE_ROW) return {read_record(q), {}};
  if (rc != SQLITE_DONE) return {{}, db_error(c.db, "reading records")};
  return {std::nullopt, {}};
}

namespace {

// Deletes the rows that `select_sql` (seq, text; bound by `bind`) names, in one transaction, and
// queues their removal from the namespace's word index; called under the write lock.
template <typename Bind>
Result<std::size_t> delete_rows(Store& s, std::string_view ns, const char* select_sql, Bind bind) {
  // Runs on the writer, whose mutex the caller holds.
  Connection& c = s.writer;
  std::vector<IndexChange> gone;
  {
    Transaction tx(c);
    if (!tx.open) return {0, db_error(c.db, "begin")};
    Statement q(prepare(c, select_sql));
    Statement del(prepare(c, "DELETE FROM records WHERE seq = ?"));
    if (!q.stmt || !del.stmt) return {0, db_error(c.db, "prepare")};
    bind(q);
    int rc;
    while ((rc = sqlite3_step(q.stmt)) == SQLITE_ROW) gone.push_back({IndexChange::Remove, q.column_int(0), {}, 0, q.column_text(1), {}});
    if (rc != SQLITE_DONE) return {0, db_error(c.db, "reading records")};
    for (const IndexChange& g : gone) {
      del.bind_int(1, g.seq);
      if (sqlite3_step(del.stmt) != SQLITE_DONE) return {0, db_error(c.db, "deleting record")};
      sqlite3_reset(del.stmt);
    }
    if (!tx.commit()) return {0, db_error(c.db, "commit")};
  }
  std::size_t count = gone.size();
  // A namespace with no slot has no index to remove from, so nothing is queued; the caller applies
  // the queue after releasing write_mu.
  if (find_slot(s, std::string(ns))) queue_changes(s, std::string(ns), std::move(gone));
  return {count, {}};
}

}  // namespace

Result<bool> forget_record(Store& s, std::string_view ns, std::string_view id, const Actor* actor) {
  if (s.postgres) return pg::forget_record(*s.postgres, ns, id, actor);
  Result<std::size_t> deleted;
  {
    std::lock_guard lock(s.write_mu);
    deleted = delete_rows(s, ns, "SELECT seq, text FROM records WHERE ns = ? AND id = ?", [&](Statement& q) {
      q.bind_blob(1, ns);
      q.bind_text(2, id);
    });
  }
  apply_queued(s, std::string(ns));
  // True when at least one row was deleted; on an error the count is 0, so false with the message.
  return {deleted.value > 0, deleted.error};
}

Result<std::size_t> forget_namespace(Store& s, std::string_view ns, const Actor* actor) {
  if (s.postgres) return pg::forget_namespace(*s.postgres, ns, actor);
  Result<std::size_t> deleted;
  {
    std::lock_guard lock(s.write_mu);
    deleted = delete_rows(s, ns, "SELECT seq, text FROM records WHERE ns = ?", [&](Statement& q) { q.bind_blob(1, ns); });
    // A namespace with no record left has an empty index.
    if (deleted.ok()) queue_changes(s, std::string(ns), {IndexChange{IndexChange::Clear, 0, {}, 0, {}, {}}});
  }
  // Applies the removals and then the Clear, leaving the namespace's index empty; queue_changes
  // made a slot for it if none existed.
  apply_queued(s, std::string(ns));
  return deleted;
}

Result<std::vector<NamespaceCount>> list_namespaces(Store& s, std::int64_t now_ms) {
  if (s.postgres) return pg::list_namespaces(*s.postgres, now_ms);
  Reader reader(s);
  if (!reader.c) return {{}, reader.error};
  Connection& c = *reader.c;
  Statement q(prepare(c,
                      "SELECT ns, COUNT(*), MAX(ts) FROM records WHERE expires_at IS NULL OR expires_at > ? "
                      "GROUP BY ns ORDER BY ns"));
  if (!q.stmt) return {{}, db_error(c.db, "prepare")};
  q.bind_int(1, now_ms);
  std::vector<NamespaceCount> out;
  int rc;
  while ((rc = sqlite3_step(q.stmt)) == SQLITE_ROW) out.push_back({q.column_text(0), q.column_int(1), q.column_int(2)});
  if (rc != SQLITE_DONE) return {{}, db_error(c.db, "reading records")};
  return {std::move(out), {}};
}

Result<std::vector<std::pair<std::string, NamespaceStats>>> every_namespace_stats(Store& s, std::int64_t now_ms) {
  if (s.postgres) return pg::every_namespace_stats(*s.postgres, now_ms);
  Reader reader(s);
  if (!reader.c) return {{}, reader.error};
  Connection& c = *reader.c;
  Statement q(prepare(c,
                      "SELECT ns, kind, COUNT(*), MIN(ts), MAX(ts) FROM records WHERE expires_at IS NULL OR expires_at > ? "
                      "GROUP BY ns, kind ORDER BY ns, kind"));
  if (!q.stmt) return {{}, db_error(c.db, "prepare")};
  q.bind_int(1, now_ms);
  std::vector<std::pair<std::string, NamespaceStats>> out;
  int rc;
  while ((rc = sqlite3_step(q.stmt)) == SQLITE_ROW) {
    std::string ns = q.column_text(0);
    // Rows come grouped by ns, so a new entry starts whenever ns changes.
    if (out.empty() || out.back().first != ns) out.emplace_back(std::move(ns), NamespaceStats{});
    NamespaceStats& st = out.back().second;
    add_kind(st, q.column_text(1), q.column_int(2), q.column_int(3), q.column_int(4));
  }
  if (rc != SQLITE_DONE) return {{}, db_error(c.db, "reading records")};
  return {std::move(out), {}};
}

Result<std::size_t> purge_expired(Store& s, std::int64_t now_ms) {
  if (s.postgres) return pg::purge_expired(*s.postgres, now_ms);
  std::unordered_map<std::string, std::vector<IndexChange>> gone;
  std::size_t count = 0;
  {
    std::lock_guard lock(s.write_mu);
    Connection& c = s.writer;
    {
      Transaction tx(c);
      if (!tx.open) return {0, db_error(c.db, "begin")};
      // The select and the delete share one condition and one transaction, so the rows queued for
      // removal are the rows deleted.
      Statement q(prepare(c, "SELECT ns, seq, text FROM records WHERE expires_at IS NOT NULL AND expires_at <= ?"));
      if (!q.stmt) return {0, db_error(c.db, "prepare")};
      q.bind_int(1, now_ms);
      int rc;
      while ((rc = sqlite3_step(q.stmt)) == SQLITE_ROW) {
        gone[q.column_text(0)].push_back({IndexChange::Remove, q.column_int(1), {}, 0, q.column_text(2), {}});
        ++count;
      }
      if (rc != SQLITE_DONE) return {0, db_error(c.db, "reading records")};
      Statement del(prepare(c, "DELETE FROM records WHERE expires_at IS NOT NULL AND expires_at <= ?"));
      if (!del.stmt) return {0, db_error(c.db, "prepare")};
      del.bind_int(1, now_ms);
      if (sqlite3_step(del.stmt) != SQLITE_DONE) return {0, db_error(c.db, "purging records")};
      if (!tx.commit()) return {0, db_error(c.db, "commit")};
    }
    for (auto& [ns, changes] : gone) {
      // Only namespaces with a slot are queued; apply_queued passes over the others.
      if (find_slot(s, ns)) queue_changes(s, ns, std::move(changes));
    }
  }
  // Outside write_mu, one namespace at a time.
  for (const auto& entry : gone) apply_queued(s, entry.first);
  return {count, {}};
}

Result<AddedFacts> add_facts(Store& s, std::string_view kg, const std::vector<Fact>& facts,
                             const std::optional<std::string>& idempotency_key, std::int64_t now_ms,
                             const Actor* actor) {
  if (s.postgres) return pg::add_facts(*s.postgres, kg, facts, idempotency_key, now_ms, actor);
  // The mutex is taken before the transaction, so the rollback of an early return also runs under
  // it; facts touch no word index, so nothing is queued.
  std::lock_guard lock(s.write_mu);
  Connection& c = s.writer;
  Transaction tx(c);
  if (!tx.open) return {{}, db_error(c.db, "begin")};
  AddedFacts result;
  // A key already recorded for this graph returns at once with replayed set, writing nothing and
  // leaving added at 0.
  if (idempotency_key) {
    Statement seen(prepare(c, "SELECT added FROM fact_batches WHERE kg = ? AND idempotency_key = ?"));
    if (!seen.stmt) return {{}, db_error(c.db, "prepare")};
    seen.bind_blob(1, kg);
    seen.bind_text(2, *idempotency_key);
    int rc = sqlite3_step(seen.stmt);
    if (rc == SQLITE_ROW) {
      result.replayed = true;
      return {result, {}};
    }
    if (rc != SQLITE_DONE) return {{}, db_error(c.db, "reading batches")};
  }
  for (const Fact& f : facts) {
    Statement ins(prepare(c,
                          "INSERT OR IGNORE INTO facts (kg, subject, predicate, object, added_at) "
                          "VALUES (?, ?, ?, ?, ?)"));
    if (!ins.stmt) return {{}, db_error(c.db, "prepare")};
    ins.bind_blob(1, kg);
    ins.bind_text(2, f.subject);
    ins.bind_text(3, f.predicate);
    ins.bind_text(4, f.object);
    ins.bind_int(5, now_ms);
    if (sqlite3_step(ins.stmt) != SQLITE_DONE) return {{}, db_error(c.db, "writing fact")};
    // INSERT OR IGNORE skips a fact already in the graph, and changes() is then 0, so added counts
    // new facts only: three facts of which one exists give 2.
    result.added += static_cast<std::size_t>(sqlite3_changes(c.db));
  }
  // The batch row commits with the facts, so a key is recorded exactly when its facts are, and a
  // repeat of the key finds it.
  if (idempotency_key) {
    Statement batch(prepare(c,
                            "INSERT INTO fact_batches (kg, idempotency_key, added, added_at) VALUES (?, ?, ?, ?)"));
    if (!batch.stmt) return {{}, db_error(c.db, "prepare")};
    batch.bind_blob(1, kg);
    batch.bind_text(2, *idempotency_key);
    batch.bind_int(3, static_cast<std::int64_t>(result.added));
    batch.bind_int(4, now_ms);
    if (sqlite3_step(batch.stmt) != SQLITE_DONE) return {{}, db_error(c.db, "writing batch")};
  }
  if (!tx.commit()) return {{}, db_error(c.db, "commit")};
  return {result, {}};
}

Result<std::vector<Fact>> graph_facts(Store& s, std::string_view kg) {
  if (s.postgres) return pg::graph_facts(*s.postgres, kg);
  Reader reader(s);
  if (!reader.c) return {{}, reader.error};
  Connection& c = *reader.c;
  // Newest first, by insertion order.
  Statement q(prepare(c, "SELECT subject, predicate, object FROM facts WHERE kg = ? ORDER BY seq DESC"));
  if (!q.stmt) return {{}, db_error(c.db, "prepare")};
  q.bind_blob(1, kg);
  std::vector<Fact> out;
  int rc;
  while ((rc = sqlite3_step(q.stmt)) == SQLITE_ROW)
    out.push_back({q.column_text(0), q.column_text(1), q.column_text(2)});
  if (rc != SQLITE_DONE) return {{}, db_error(c.db, "reading facts")};
  return {std::move(out), {}};
}

}  // namespace tavrin::memory_server
